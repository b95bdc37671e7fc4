#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/runtime/sleeper.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/wait.hpp"

namespace uvy::runtime {

struct RuntimeOptions {
  // Tasks never block, so a few threads run all of them.
  std::size_t worker_threads = 2;
  // Blocking calls (keychain, files) may each hold a thread for a minute, so the pool grows to
  // this many; calls beyond it queue until a thread is free.
  std::size_t max_blocking_threads = 64;
  // A blocking thread that found no work for this long ends.
  std::chrono::milliseconds blocking_keep_alive{10000};
  std::string worker_name = "uvy-rt-worker";
  std::string blocking_name = "uvy-rt-blocking";
};

// Held while a task waits for work that another thread hands over soon (an HTTP exchange in
// flight): meanwhile a worker that runs out of work polls briefly before it sleeps, since the
// hand-over often comes within that time and a sleeping thread takes longer than that to wake.
// With none held, idle workers sleep at once.
class AwaitedHandover {
 public:
  AwaitedHandover();
  ~AwaitedHandover();
  AwaitedHandover(const AwaitedHandover&) = delete;
  AwaitedHandover& operator=(const AwaitedHandover&) = delete;
};

// The process's asynchronous runtime: one io_context run by a few worker threads, and a blocking
// pool beside it. Every task runs on a strand of its own, so a task's coroutine never runs on two
// threads at once and its abort is delivered between two of its steps.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the threads and drops every task that has not finished, unwinding its coroutine.
  // Blocking calls still running are left to finish on their own threads. Must not run on one of
  // the runtime's own threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // For I/O objects; start coroutines with spawn(), which gives them their strand.
  boost::asio::any_io_executor executor() const;

  // Real time on this runtime's timers.
  std::shared_ptr<Sleeper> sleeper() const;

  template <class T>
  TaskHandle<T> spawn(boost::asio::awaitable<T> task) {
    auto state = std::make_shared<detail::TaskState<T>>();
    launch(state, detail::run_task<T>(state, std::move(task)));
    return TaskHandle<T>(std::move(state));
  }

  // A task nobody joins; an exception escaping it is logged.
  void spawn_detached(boost::asio::awaitable<void> task) { (void)spawn(std::move(task)); }

  // Runs a task and waits for it on the calling plain thread (tests, start-up code).
  template <class T>
  TaskResult<T> block_on(boost::asio::awaitable<T> task) {
    return spawn(std::move(task)).join_blocking();
  }

  // Runs `f` on the blocking pool and resumes the caller with its result (or its exception).
  // When the caller is aborted meanwhile, `f` still runs to its end and its result is dropped.
  // Name a capturing lambda before the co_await: g++ 12 destroys the captures of a lambda
  // written inside a co_await expression twice.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f);

  // Threads of the blocking pool right now, busy or idle.
  std::size_t blocking_threads() const;

 private:
  void launch(std::shared_ptr<detail::TaskControl> control, boost::asio::awaitable<void> body);
  void submit_blocking(std::move_only_function<void()> job);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> Runtime::run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  struct Outcome {
    std::optional<detail::ValueSlot<R>> value;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  auto waiter = detail::coroutine_waiter();
  submit_blocking([f = std::move(f), outcome, waiter]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        outcome->value.emplace();
      } else {
        outcome->value.emplace(f());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    waiter->fire(detail::WakeReason::Notified);
  });
  co_await detail::suspend(waiter);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace uvy::runtime
