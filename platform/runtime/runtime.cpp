#include "platform/runtime/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/runtime/thread_name.hpp"

namespace uvy::runtime {

namespace asio = boost::asio;

namespace {

// How long a worker polls after its last handler while a hand-over is awaited.
constexpr std::chrono::microseconds kPollAfterWork{200};

std::atomic<int> g_awaited_handovers{0};

bool handover_awaited() { return g_awaited_handovers.load(std::memory_order_relaxed) > 0; }

// Runs the io_context until it is stopped or out of work.
void run_worker(asio::io_context& io) {
  while (io.run_one() > 0) {
    auto until = std::chrono::steady_clock::now() + kPollAfterWork;
    while (handover_awaited() && !io.stopped() && std::chrono::steady_clock::now() < until) {
      if (io.poll_one() > 0) until = std::chrono::steady_clock::now() + kPollAfterWork;
    }
  }
}

// Timers of the runtime's io_context behind the Sleeper interface.
class RealSleeper final : public Sleeper {
 public:
  explicit RealSleeper(asio::io_context& io) : core_(std::make_shared<Core>()) { core_->io = &io; }

  std::chrono::nanoseconds now() const override { return system_monotonic_now(); }

  TimerId arm(std::chrono::nanoseconds delay, std::function<void()> fire) override {
    std::lock_guard lock(core_->mutex);
    if (core_->io == nullptr) return 0;
    const TimerId id = core_->next_id++;
    auto timer = std::make_shared<asio::steady_timer>(*core_->io);
    timer->expires_after(delay);
    timer->async_wait([core = core_, id, fire = std::move(fire)](boost::system::error_code ec) {
      {
        std::lock_guard lock(core->mutex);
        core->timers.erase(id);
      }
      if (!ec) fire();
    });
    core_->timers.emplace(id, std::move(timer));
    return id;
  }

  void cancel(TimerId id) override {
    std::lock_guard lock(core_->mutex);
    const auto found = core_->timers.find(id);
    if (found == core_->timers.end()) return;
    found->second->cancel();
    core_->timers.erase(found);
  }

  // The io_context is about to go; later arms never fire.
  void shut_down() {
    std::unordered_map<TimerId, std::shared_ptr<asio::steady_timer>> timers;
    {
      std::lock_guard lock(core_->mutex);
      core_->io = nullptr;
      timers.swap(core_->timers);
    }
  }

 private:
  struct Core {
    std::mutex mutex;
    asio::io_context* io = nullptr;
    TimerId next_id = 1;
    std::unordered_map<TimerId, std::shared_ptr<asio::steady_timer>> timers;
  };
  std::shared_ptr<Core> core_;
};

// Threads for calls that block. It starts a thread whenever a call would otherwise wait for a
// busy one (up to the cap), and a thread idle for the keep-alive ends. Threads are detached and
// share this core, so a call that is still blocked when the runtime goes can finish harmlessly.
struct BlockingPool {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::move_only_function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  std::size_t max_threads = 1;
  std::chrono::milliseconds keep_alive{0};
  std::string name;

  static void run(const std::shared_ptr<BlockingPool>& pool) {
    set_thread_name(pool->name);
    std::unique_lock lock(pool->mutex);
    for (;;) {
      if (!pool->jobs.empty()) {
        auto job = std::move(pool->jobs.front());
        pool->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        continue;
      }
      if (pool->stopping) break;
      ++pool->idle;
      const bool woken = pool->work.wait_for(lock, pool->keep_alive,
                                             [&] { return pool->stopping || !pool->jobs.empty(); });
      --pool->idle;
      if (!woken) break;
    }
    --pool->threads;
  }

  static void submit(const std::shared_ptr<BlockingPool>& pool,
                     std::move_only_function<void()> job) {
    std::unique_lock lock(pool->mutex);
    if (pool->stopping) return;
    pool->jobs.push_back(std::move(job));
    if (pool->jobs.size() <= pool->idle) {
      pool->work.notify_one();
      return;
    }
    if (pool->threads >= pool->max_threads) return;
    try {
      std::thread([pool] { run(pool); }).detach();
      ++pool->threads;
    } catch (const std::system_error&) {
      if (pool->threads > 0) return;
      // No thread at all would leave the call waiting forever; run it here instead.
      auto inline_job = std::move(pool->jobs.back());
      pool->jobs.pop_back();
      lock.unlock();
      inline_job();
    }
  }

  void shut_down() {
    std::deque<std::move_only_function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      dropped.swap(jobs);
    }
    work.notify_all();
  }
};

}  // namespace

AwaitedHandover::AwaitedHandover() { g_awaited_handovers.fetch_add(1, std::memory_order_relaxed); }

AwaitedHandover::~AwaitedHandover() { g_awaited_handovers.fetch_sub(1, std::memory_order_relaxed); }

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : io(static_cast<int>(std::max<std::size_t>(options.worker_threads, 1))),
        work(io.get_executor()),
        sleeper(std::make_shared<RealSleeper>(io)),
        pool(std::make_shared<BlockingPool>()) {
    pool->max_threads = std::max<std::size_t>(options.max_blocking_threads, 1);
    pool->keep_alive = options.blocking_keep_alive;
    pool->name = options.blocking_name;
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> workers;
  std::shared_ptr<RealSleeper> sleeper;
  std::shared_ptr<BlockingPool> pool;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
  const std::size_t count = std::max<std::size_t>(options.worker_threads, 1);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      impl_->workers.emplace_back([io = &impl_->io, name = options.worker_name] {
        set_thread_name(name);
        run_worker(*io);
      });
    }
  } catch (...) {
    // A joinable thread must not be destroyed, so the ones that did start are stopped first.
    impl_->io.stop();
    for (auto& worker : impl_->workers) worker.join();
    throw;
  }
}

Runtime::~Runtime() {
  impl_->work.reset();
  impl_->io.stop();
  for (auto& worker : impl_->workers) worker.join();
  impl_->sleeper->shut_down();
  impl_->pool->shut_down();
  detail::shutdown_waiters(impl_->io);
}

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }

std::shared_ptr<Sleeper> Runtime::sleeper() const { return impl_->sleeper; }

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(impl_->pool->mutex);
  return impl_->pool->threads;
}

namespace {

// The spawn's completion. Only a task that never reached the end of its body gets here
// unrecorded. Dropped uncalled (runtime shutdown), it still frees the task's strand.
struct SpawnDone {
  std::shared_ptr<detail::TaskControl> control;

  SpawnDone(SpawnDone&&) = default;
  explicit SpawnDone(std::shared_ptr<detail::TaskControl> c) : control(std::move(c)) {}
  ~SpawnDone() {
    if (control) control->release_strand();
  }
  void operator()(std::exception_ptr error) {
    control->fail(error);
    control->release_strand();
    control.reset();
  }
};

}  // namespace

void Runtime::launch(std::shared_ptr<detail::TaskControl> control, asio::awaitable<void> body) {
  auto strand = asio::make_strand(impl_->io);
  control->strand_ = strand;
  auto slot = control->signal_.slot();
  asio::co_spawn(strand, std::move(body),
                 asio::bind_cancellation_slot(slot, SpawnDone(std::move(control))));
}

void Runtime::submit_blocking(std::move_only_function<void()> job) {
  BlockingPool::submit(impl_->pool, std::move(job));
}

}  // namespace uvy::runtime
