#include "platform/runtime/sleeper.hpp"

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime/wait.hpp"

namespace uvy::runtime {

boost::asio::awaitable<void> Sleeper::sleep(std::chrono::nanoseconds delay) {
  // Nobody notifies this waiter, so only the deadline (or an abort) ends the wait.
  co_await detail::suspend(detail::coroutine_waiter(), Deadline::after(*this, delay));
}

struct VirtualSleeper::Core {
  struct Key {
    std::chrono::nanoseconds at;
    TimerId id;
    auto operator<=>(const Key&) const = default;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::chrono::nanoseconds now{0};
  TimerId next_id = 1;
  std::map<Key, std::function<void()>> timers;
  std::map<TimerId, std::chrono::nanoseconds> deadlines;
};

VirtualSleeper::VirtualSleeper() : core_(std::make_shared<Core>()) {}
VirtualSleeper::~VirtualSleeper() = default;

std::chrono::nanoseconds VirtualSleeper::now() const {
  std::lock_guard lock(core_->mutex);
  return core_->now;
}

Sleeper::TimerId VirtualSleeper::arm(std::chrono::nanoseconds delay, std::function<void()> fire) {
  std::unique_lock lock(core_->mutex);
  const TimerId id = core_->next_id++;
  if (delay <= std::chrono::nanoseconds::zero()) {
    lock.unlock();
    fire();
    return id;
  }
  const auto at = core_->now + delay;
  core_->timers.emplace(Core::Key{at, id}, std::move(fire));
  core_->deadlines.emplace(id, at);
  core_->changed.notify_all();
  return id;
}

void VirtualSleeper::cancel(TimerId id) {
  std::lock_guard lock(core_->mutex);
  const auto found = core_->deadlines.find(id);
  if (found == core_->deadlines.end()) return;
  core_->timers.erase(Core::Key{found->second, id});
  core_->deadlines.erase(found);
  core_->changed.notify_all();
}

void VirtualSleeper::advance(std::chrono::nanoseconds by) {
  std::unique_lock lock(core_->mutex);
  const auto target = core_->now + by;
  while (!core_->timers.empty() && core_->timers.begin()->first.at <= target) {
    auto node = core_->timers.extract(core_->timers.begin());
    core_->deadlines.erase(node.key().id);
    core_->now = std::max(core_->now, node.key().at);
    core_->changed.notify_all();
    lock.unlock();
    node.mapped()();
    lock.lock();
  }
  core_->now = std::max(core_->now, target);
}

std::size_t VirtualSleeper::armed() const {
  std::lock_guard lock(core_->mutex);
  return core_->timers.size();
}

bool VirtualSleeper::wait_armed(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(core_->mutex);
  return core_->changed.wait_for(lock, limit, [&] { return core_->timers.size() >= count; });
}

MonotonicClock VirtualSleeper::monotonic_clock() const {
  return [core = core_] {
    std::lock_guard lock(core->mutex);
    return core->now;
  };
}

WallClock VirtualSleeper::wall_clock(std::int64_t start_ms) const {
  return [core = core_, start_ms] {
    std::unique_lock lock(core->mutex);
    const std::int64_t passed =
        std::chrono::duration_cast<std::chrono::milliseconds>(core->now).count();
    lock.unlock();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    return passed > kMax - start_ms ? kMax : start_ms + passed;
  };
}

}  // namespace uvy::runtime
