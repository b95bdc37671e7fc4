#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace uvy::runtime {

// Returned by Guarded::lock when an exception once escaped a locked section: the value may be
// half-updated, so callers report the resource as unavailable instead of using it.
struct LockPoisoned {};

// A value behind a mutex. A guard that is destroyed while an exception unwinds through it marks
// the value poisoned; every later lock() then fails.
template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  std::expected<Guard, LockPoisoned> lock() {
    Guard guard(*this);
    if (poisoned_) return std::unexpected(LockPoisoned{});
    return guard;
  }

  bool poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Test hook: behave as if a locked section had thrown.
  void poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace uvy::runtime
