#include "platform/runtime/wait.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <unordered_set>

#include "platform/runtime/random.hpp"

namespace uvy::runtime::detail {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
using Signature = void(ErrorCode, WakeReason);
using Handler = asio::any_completion_handler<Signature>;

namespace {

class CoroutineWaiter;

// Coroutine waiters of one execution context that hold a parked handler.
struct Parked {
  std::mutex mutex;
  std::condition_variable drained;
  std::unordered_set<CoroutineWaiter*> waiters;
  // Completions under way on other threads, which still touch the context's executor.
  std::size_t completing = 0;
  bool closed = false;
};

class WaitRegistry final : public asio::execution_context::service {
 public:
  using key_type = WaitRegistry;
  static asio::execution_context::id id;

  explicit WaitRegistry(asio::execution_context& context)
      : service(context), parked_(std::make_shared<Parked>()) {}

  const std::shared_ptr<Parked>& parked() const { return parked_; }
  void shutdown() override;

 private:
  std::shared_ptr<Parked> parked_;
};

asio::execution_context::id WaitRegistry::id;

class CoroutineWaiter final : public Waiter, public std::enable_shared_from_this<CoroutineWaiter> {
 public:
  ~CoroutineWaiter() override {
    if (parked_) {
      std::lock_guard lock(parked_->mutex);
      parked_->waiters.erase(this);
    }
  }

  bool fire(WakeReason reason) override { return end({}, reason); }
  bool abort() { return end(asio::error::operation_aborted, WakeReason::Notified); }

  // The wait ended before the coroutine parked, so it need not suspend.
  std::optional<WakeReason> ended_early() {
    std::lock_guard lock(mutex_);
    return early_;
  }

  void park(Handler handler, asio::any_io_executor executor, std::shared_ptr<Parked> parked) {
    std::lock_guard lock(mutex_);
    if (ended_) {
      asio::post(executor, Resume{std::move(handler), {}, early_.value_or(WakeReason::Notified)});
      return;
    }
    {
      std::lock_guard registry(parked->mutex);
      // Only a runtime being torn down has no threads left to resume this coroutine.
      if (parked->closed) return;
      parked->waiters.insert(this);
    }
    parked_ = std::move(parked);
    executor_ = std::move(executor);
    auto slot = handler.get_cancellation_slot();
    if (slot.is_connected()) {
      slot.emplace<CancelOnAbort>(weak_from_this());
    }
    handler_.emplace(std::move(handler));
  }

  // Runtime shutdown: give up the handler without resuming it.
  std::optional<Handler> take_for_shutdown() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    executor_ = asio::any_io_executor();
    return take_handler();
  }

 private:
  struct CancelOnAbort {
    std::weak_ptr<CoroutineWaiter> waiter;
    void operator()(asio::cancellation_type type) const {
      if (type == asio::cancellation_type::none) return;
      if (auto strong = waiter.lock()) strong->abort();
    }
  };

  bool end(ErrorCode ec, WakeReason reason) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    ended_ = true;
    if (!handler_) {
      early_ = reason;
      return true;
    }
    // The notifier may be a plain thread, and once the handler is posted the runtime may go
    // at any moment: so the executor is dropped inside a section that shutdown waits out.
    {
      std::lock_guard registry(parked_->mutex);
      ++parked_->completing;
    }
    {
      auto executor = std::move(executor_);
      executor_ = asio::any_io_executor();
      asio::post(executor, Resume{*take_handler(), ec, reason});
    }
    std::lock_guard registry(parked_->mutex);
    parked_->waiters.erase(this);
    if (--parked_->completing == 0) parked_->drained.notify_all();
    return true;
  }

  // Asio 1.81's any_completion_handler wraps itself on copy and on move assignment, so it is
  // only ever move-constructed here.
  std::optional<Handler> take_handler() {
    if (!handler_) return std::nullopt;
    std::optional<Handler> taken(std::in_place, std::move(*handler_));
    handler_.reset();
    return taken;
  }

  // Always posted, never run inline: the notifier may hold a primitive's lock. The slot is
  // cleared on the coroutine's own executor, where the cancellation signal is emitted too.
  struct Resume {
    Resume(Handler h, ErrorCode e, WakeReason r) : handler(std::move(h)), ec(e), reason(r) {}
    Resume(Resume&&) = default;
    Resume(const Resume&) = delete;
    void operator()() {
      handler.get_cancellation_slot().clear();
      std::move(handler)(ec, reason);
    }
    Handler handler;
    ErrorCode ec;
    WakeReason reason;
  };

  std::mutex mutex_;
  bool ended_ = false;
  std::optional<WakeReason> early_;
  std::optional<Handler> handler_;
  asio::any_io_executor executor_;
  std::shared_ptr<Parked> parked_;
};

void WaitRegistry::shutdown() { shutdown_waiters(context()); }

class ThreadWaiter final : public Waiter {
 public:
  bool fire(WakeReason reason) override {
    std::lock_guard lock(mutex_);
    if (reason_) return false;
    reason_ = reason;
    woken_.notify_all();
    return true;
  }

  WakeReason wait() {
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [&] { return reason_.has_value(); });
    return *reason_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::optional<WakeReason> reason_;
};

// Arms the deadline for one wait and disarms it when the wait ends.
class DeadlineTimer {
 public:
  DeadlineTimer(const WaiterPtr& waiter, const std::optional<Deadline>& deadline) {
    if (!deadline) return;
    sleeper_ = deadline->sleeper;
    id_ = sleeper_->arm(deadline->at - sleeper_->now(), [weak = std::weak_ptr<Waiter>(waiter)] {
      if (auto strong = weak.lock()) strong->fire(WakeReason::TimedOut);
    });
  }
  ~DeadlineTimer() {
    if (sleeper_ != nullptr) sleeper_->cancel(id_);
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

 private:
  Sleeper* sleeper_ = nullptr;
  Sleeper::TimerId id_ = 0;
};

}  // namespace

WaiterPtr coroutine_waiter() { return std::make_shared<CoroutineWaiter>(); }

namespace {

// Parks the waiting coroutine's handler. A named object, not a capturing lambda: g++ 12 destroys
// the captures of a lambda written inside a co_await expression twice.
struct ParkInitiation {
  CoroutineWaiter* waiter;

  template <class CompletionHandler>
  void operator()(CompletionHandler handler) const {
    auto executor = asio::get_associated_executor(handler);
    auto& registry =
        asio::use_service<WaitRegistry>(asio::query(executor, asio::execution::context));
    waiter->park(Handler(std::move(handler)), std::move(executor), registry.parked());
  }
};

}  // namespace

asio::awaitable<WakeReason> suspend(WaiterPtr waiter, std::optional<Deadline> deadline) {
  auto& coroutine = static_cast<CoroutineWaiter&>(*waiter);
  DeadlineTimer timer(waiter, deadline);
  if (auto early = coroutine.ended_early()) co_return *early;
  const ParkInitiation park{&coroutine};
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
      park, asio::use_awaitable);
}

WaiterPtr thread_waiter() { return std::make_shared<ThreadWaiter>(); }

WakeReason block(const WaiterPtr& waiter, std::optional<Deadline> deadline) {
  DeadlineTimer timer(waiter, deadline);
  return static_cast<ThreadWaiter&>(*waiter).wait();
}

void WaitList::remove(const Waiter* waiter) {
  std::erase_if(waiters_, [waiter](const WaiterPtr& entry) { return entry.get() == waiter; });
}

bool WaitList::notify_one() {
  while (!waiters_.empty()) {
    WaiterPtr front = std::move(waiters_.front());
    waiters_.erase(waiters_.begin());
    if (front->fire(WakeReason::Notified)) return true;
  }
  return false;
}

void WaitList::notify_all() {
  for (auto& waiter : std::exchange(waiters_, {})) waiter->fire(WakeReason::Notified);
}

void shutdown_waiters(asio::execution_context& context) {
  const auto& parked = asio::use_service<WaitRegistry>(context).parked();
  std::vector<std::shared_ptr<CoroutineWaiter>> waiters;
  {
    std::lock_guard lock(parked->mutex);
    parked->closed = true;
    for (CoroutineWaiter* waiter : parked->waiters) {
      // A waiter whose count already reached zero is being destroyed; skip it.
      if (auto strong = waiter->weak_from_this().lock()) waiters.push_back(std::move(strong));
    }
    parked->waiters.clear();
  }
  // Destroying the handlers unwinds their coroutines, outside every lock.
  for (auto& waiter : waiters) waiter->take_for_shutdown();
  std::unique_lock lock(parked->mutex);
  parked->drained.wait(lock, [&] { return parked->completing == 0; });
}

bool coin_flip() {
  thread_local std::minstd_rand generator = [] {
    std::array<std::uint8_t, sizeof(std::uint32_t)> bytes{};
    std::uint32_t seed = 1;
    if (system_random_bytes(bytes)) std::memcpy(&seed, bytes.data(), sizeof seed);
    return std::minstd_rand(seed);
  }();
  return ((generator() >> 16) & 1U) != 0;
}

}  // namespace uvy::runtime::detail
