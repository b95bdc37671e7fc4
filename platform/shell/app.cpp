#include "platform/shell/app.hpp"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread_name.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/detail/core.hpp"

namespace uvy::shell {

namespace asio = boost::asio;
using detail::Core;

const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& entry : windows) {
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

Json AppConfig::plugin(std::string_view name) const {
  if (!plugins.is_object()) return nullptr;
  auto found = plugins.find(std::string(name));
  return found == plugins.end() ? Json(nullptr) : *found;
}

bool PhysicalRect::contains(PhysicalPosition point) const {
  const auto px = static_cast<std::int64_t>(point.x);
  const auto py = static_cast<std::int64_t>(point.y);
  return px >= position.x && py >= position.y &&
         px < static_cast<std::int64_t>(position.x) + size.width &&
         py < static_cast<std::int64_t>(position.y) + size.height;
}

namespace detail {

// Jobs run strictly in the order they were queued, whichever threads queued them (Asio alone
// lets a job queued from the loop's own thread overtake ones queued from others).
struct Core::Loop {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool scheduled = false;
  bool ending = false;  // exit requested: nothing more runs
  bool closed = false;
  int exit_code = 0;

  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex);
        if (ending || closed || jobs.empty()) {
          scheduled = false;
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

namespace {

// One job waited for by another thread: done, or dropped unrun when the loop ended first.
struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  enum class State { Pending, Done, Dropped } state = State::Pending;
  void finish(State next) {
    std::lock_guard lock(mutex);
    if (state == State::Pending) state = next;
    changed.notify_all();
  }
};

struct WaitedJob {
  std::function<void()> job;
  std::shared_ptr<Waiter> waiter;
  WaitedJob(std::function<void()> j, std::shared_ptr<Waiter> w)
      : job(std::move(j)), waiter(std::move(w)) {}
  WaitedJob(WaitedJob&&) = default;
  ~WaitedJob() {
    if (waiter) waiter->finish(Waiter::State::Dropped);
  }
  void operator()() {
    job();
    waiter->finish(Waiter::State::Done);
  }
};

}  // namespace

Core::Core() : desktop(*this), loop(std::make_unique<Loop>()) {
  main_thread.store(std::this_thread::get_id());
}

Core::~Core() = default;

bool Core::post(std::function<void()> job) {
  std::lock_guard lock(loop->mutex);
  if (loop->closed || loop->ending) return false;
  loop->jobs.push_back(std::move(job));
  if (!loop->scheduled) {
    loop->scheduled = true;
    auto* state = loop.get();
    asio::post(loop->io, [state] { state->drain(); });
  }
  return true;
}

Result<void> Core::run_blocking(std::function<void()> job) {
  if (is_main_thread()) {
    job();
    return {};
  }
  auto waiter = std::make_shared<Waiter>();
  auto wrapped = std::make_shared<WaitedJob>(std::move(job), waiter);
  bool posted = post([wrapped] { (*wrapped)(); });
  if (!posted) {
    wrapped->waiter.reset();
    return std::unexpected(std::string("the application's event loop has ended"));
  }
  wrapped.reset();
  std::unique_lock lock(waiter->mutex);
  waiter->changed.wait(lock, [&] { return waiter->state != Waiter::State::Pending; });
  if (waiter->state == Waiter::State::Dropped) {
    return std::unexpected(std::string("the application's event loop has ended"));
  }
  return {};
}

void Core::close_loop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(loop->mutex);
    if (loop->closed) return;
    loop->closed = true;
    dropped.swap(loop->jobs);
  }
  loop->work.reset();
  loop->io.stop();
  // Destroying the jobs unrun releases whoever waits on them.
  dropped.clear();
}

void Core::request_exit(int code) {
  {
    std::lock_guard lock(loop->mutex);
    if (loop->ending || loop->closed) return;
  }
  fire_run_event(RunEvent{RunEvent::Kind::ExitRequested, code});
  {
    std::lock_guard lock(loop->mutex);
    if (loop->ending || loop->closed) return;
    loop->ending = true;
    loop->exit_code = code;
  }
  loop->work.reset();
  loop->io.stop();
}

void Core::fire_run_event(const RunEvent& event) {
  auto app = handle();
  for (auto& plugin : plugins) {
    if (plugin.run_event_) plugin.run_event_(app, event);
  }
  if (run_hook) run_hook(app, event);
}

void Core::teardown() {
  if (torn_down.exchange(true)) return;
  close_loop();
  delivery.stop();
  std::unordered_map<std::type_index, std::shared_ptr<void>> old_states;
  std::vector<std::shared_ptr<WindowState>> old_windows;
  std::vector<std::shared_ptr<TrayState>> old_trays;
  std::vector<ListenerEntry> old_listeners;
  std::shared_ptr<WindowState> old_focus;
  std::shared_ptr<PageHost> old_page_host;
  {
    std::lock_guard lock(mutex);
    old_page_host.swap(page_host);
    old_states.swap(states);
    old_windows.swap(windows);
    old_trays.swap(trays);
    old_listeners.swap(listeners);
    old_focus.swap(focused);
    for (auto& window : old_windows) {
      window->destroyed = true;
      window->page.reset();
    }
  }
  std::vector<Plugin> old_plugins;
  old_plugins.swap(plugins);
  InvokeHandler old_invoke;
  old_invoke.swap(invoke_handler);
  SetupStep old_setup;
  old_setup.swap(setup);
  WindowEventHook old_window_hook;
  old_window_hook.swap(window_hook);
  RunEventHook old_run_hook;
  old_run_hook.swap(run_hook);
  old_page_host.reset();
  old_trays.clear();
  old_states.clear();
  std::shared_ptr<runtime::Runtime> old_runtime;
  {
    std::lock_guard lock(mutex);
    old_runtime.swap(runtime);
  }
  old_runtime.reset();
}

Result<void> Core::emit(const std::optional<std::string>& target, std::string_view event,
                        const Json& payload) {
  std::vector<std::shared_ptr<PageSink>> pages;
  std::vector<std::shared_ptr<Listener>> hearers;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex);
    for (const auto& window : windows) {
      if (target && window->label != *target) continue;
      const auto& fail = window->failures[static_cast<std::size_t>(WindowOp::Emit)];
      if (fail) {
        failure = *fail;
        continue;
      }
      if (window->page) pages.push_back(window->page);
    }
    for (const auto& entry : listeners) {
      if (entry.event == event) hearers.push_back(entry.listener);
    }
  }
  for (const auto& page : pages) {
    if (page->is_open()) page->deliver_event(event, payload);
  }
  if (!hearers.empty()) {
    Event heard{std::string(event), payload, target};
    for (const auto& listener : hearers) (*listener)(heard);
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

namespace {
constexpr std::chrono::microseconds kWatchAfterJob{100};
}  // namespace

void DeliveryPool::start(std::size_t count) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([this, i] {
      runtime::set_thread_name("uvy-ipc-" + std::to_string(i));
      work();
    });
  }
}

bool DeliveryPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_ || !started_) return false;
  jobs_.push_back(std::move(job));
  queued_.store(jobs_.size(), std::memory_order_release);
  if (jobs_.size() > watching_) changed_.notify_one();
  return true;
}

void DeliveryPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // a call's own thread ending the app
    } else {
      thread.join();
    }
  }
}

void DeliveryPool::work() {
  bool ran = false;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (ran && jobs_.empty() && !stopping_) {
        // A page's next call usually follows its answer within this time, and a sleeping
        // thread takes longer than that to wake: so a thread that just ran a job watches the
        // queue a little before it sleeps.
        ++watching_;
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kWatchAfterJob;
        while (queued_.load(std::memory_order_acquire) == 0 &&
               std::chrono::steady_clock::now() < until) {
        }
        lock.lock();
        --watching_;
      }
      changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_release);
    }
    job();
    ran = true;
  }
}

}  // namespace detail

// ---- AppHandle ----

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  std::shared_ptr<void> dropped;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->torn_down.load()) {
      dropped = std::move(value);
      return false;
    }
    auto [at, inserted] = core_->states.try_emplace(type, value);
    if (!inserted) {
      dropped = std::move(value);  // the first value stays; this one goes outside the lock
      return false;
    }
  }
  return true;
}

std::shared_ptr<void> AppHandle::find_any(std::type_index type) const {
  std::lock_guard lock(core_->mutex);
  auto found = core_->states.find(type);
  return found == core_->states.end() ? nullptr : found->second;
}

void AppHandle::missing_state(const char* type) {
  std::fprintf(stderr, "state of type %s is not managed\n", type);
  std::abort();
}

const AppConfig& AppHandle::config() const { return core_->config; }
const std::vector<std::string>& AppHandle::args() const { return core_->args; }
Desktop& AppHandle::desktop() const { return core_->desktop; }

std::shared_ptr<runtime::Runtime> AppHandle::runtime() const {
  std::lock_guard lock(core_->mutex);
  return core_->runtime;
}

namespace {

Result<std::filesystem::path> base_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return std::unexpected(std::string("no home folder is known"));
  }
  return std::filesystem::path(home) / fallback;
}

Result<std::string> identifier_folder(const AppConfig& config) {
  const auto& id = config.identifier;
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
      id.find('\0') != std::string::npos) {
    return std::unexpected("the identifier \"" + id + "\" can't name a folder");
  }
  return id;
}

}  // namespace

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  if (core_->paths.data_dir) return *core_->paths.data_dir;
  auto id = identifier_folder(core_->config);
  if (!id) return std::unexpected(id.error());
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::unexpected(base.error());
  return *base / *id;
}

Result<std::filesystem::path> AppHandle::app_log_dir() const {
  if (core_->paths.log_dir) return *core_->paths.log_dir;
  auto id = identifier_folder(core_->config);
  if (!id) return std::unexpected(id.error());
  auto base = base_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return std::unexpected(base.error());
  return *base / *id / "logs";
}

bool AppHandle::is_main_thread() const { return core_->is_main_thread(); }

bool AppHandle::run_on_main(std::function<void()> job) const { return core_->post(std::move(job)); }

Result<void> AppHandle::run_on_main_blocking(std::function<void()> job) const {
  return core_->run_blocking(std::move(job));
}

void AppHandle::exit(int code) const {
  std::weak_ptr<Core> weak = core_;
  core_->post([weak, code] {
    if (auto core = weak.lock()) core->request_exit(code);
  });
}

Result<void> AppHandle::restart() const { return restart("/proc/self/exe"); }

Result<void> AppHandle::restart(const std::filesystem::path& program) const {
  auto core = core_;
  return run_on_main_wait([core, program]() -> Result<void> {
    // Checked before the exit event, which stops what the application runs: a program that
    // cannot be started leaves the application whole.
    if (core->args.empty()) return std::unexpected(std::string("no launch arguments to restart"));
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(program, ec);
    if (!regular || ::access(program.c_str(), X_OK) != 0) {
      auto reason = std::string("restarting failed: ") + (regular ? std::strerror(errno)
                                                          : ec    ? ec.message()
                                                                  : "not a program file");
      log::error(detail::kLogTarget, "{}", reason);
      return std::unexpected(reason);
    }
    core->fire_run_event(RunEvent{RunEvent::Kind::Exit, 0});
    std::vector<char*> argv;
    argv.reserve(core->args.size() + 1);
    for (auto& arg : core->args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    // Past the exit event nothing runs any more: end rather than carry on half-exited.
    log::error(detail::kLogTarget, "restarting failed: {}", std::strerror(errno));
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  });
}

Result<void> AppHandle::emit(std::string_view event, const Json& payload) const {
  return core_->emit(std::nullopt, event, payload);
}

Result<void> AppHandle::emit_to(std::string_view label, std::string_view event,
                                const Json& payload) const {
  return core_->emit(std::string(label), event, payload);
}

ListenerId AppHandle::listen(std::string event, Listener listener) const {
  std::lock_guard lock(core_->mutex);
  auto id = core_->next_listener++;
  if (!core_->torn_down.load()) {
    core_->listeners.push_back(
        {id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  }
  return ListenerId{id};
}

void AppHandle::unlisten(ListenerId id) const {
  std::shared_ptr<Listener> dropped;
  std::lock_guard lock(core_->mutex);
  auto& all = core_->listeners;
  for (auto at = all.begin(); at != all.end(); ++at) {
    if (at->id == id.value) {
      dropped = at->listener;
      all.erase(at);
      return;
    }
  }
}

void AppHandle::invoke(InvokeRequest request, std::function<void(InvokeResponse)> on_answer) const {
  auto core = core_;
  auto name = request.name;
  auto shared_request = std::make_shared<InvokeRequest>(std::move(request));
  auto resolver = std::make_shared<Resolver>(name, std::move(on_answer));
  bool submitted = core->delivery.submit([core, shared_request, resolver] {
    CommandCall call(core->handle(), std::move(*shared_request), std::move(*resolver));
    bool handled = core->invoke_handler ? core->invoke_handler(call) : false;
    if (!handled) call.resolver.reject(Json(unknown_command_text(call.name)));
  });
  if (!submitted) resolver->reject(Json(std::string("the application is not running")));
}

// ---- App ----

App::App(App&&) noexcept = default;
App& App::operator=(App&& other) noexcept {
  if (this != &other) {
    if (core_) core_->teardown();
    core_ = std::move(other.core_);
  }
  return *this;
}

App::~App() {
  if (core_) core_->teardown();
}

AppHandle App::handle() const { return AppHandle(core_); }

Result<int> App::run(RunEventHook hook) {
  auto core = core_;
  core->run_hook = std::move(hook);
  core->main_thread.store(std::this_thread::get_id());

  std::optional<std::string> failure;
  for (const auto& entry : core->config.windows) {
    if (!entry.create) continue;
    auto built = core->build_window(WindowOptions::from_config(entry));
    if (!built) {
      failure = "the window \"" + entry.label + "\" could not be created: " + built.error();
      break;
    }
  }
  if (!failure && core->setup) {
    auto step = std::move(core->setup);
    core->setup = nullptr;
    auto done = step(*this);
    if (!done) failure = done.error();
  }
  if (failure) {
    log::error(detail::kLogTarget, "start-up failed: {}", *failure);
  } else {
    core->fire_run_event(RunEvent{RunEvent::Kind::Ready, 0});
    core->loop->io.run();
  }
  core->close_loop();
  int code;
  {
    std::lock_guard lock(core->loop->mutex);
    code = failure ? 1 : core->loop->exit_code;
  }
  core->fire_run_event(RunEvent{RunEvent::Kind::Exit, code});
  // Another thread may later get this thread's id; it must not pass for the main thread.
  core->main_thread.store(std::thread::id());
  if (failure) return std::unexpected(*failure);
  return code;
}

// ---- Builder ----

namespace {

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

Builder::Builder() : core_(std::make_shared<Core>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() {
  if (core_) core_->teardown();
}

Builder& Builder::plugin(Plugin plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  core_->setup = std::move(step);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  core_->window_hook = std::move(hook);
  return *this;
}

Builder& Builder::args(std::vector<std::string> args) {
  core_->args = std::move(args);
  return *this;
}

Builder& Builder::paths(AppPaths paths) {
  core_->paths = std::move(paths);
  return *this;
}

Builder& Builder::runtime(std::shared_ptr<runtime::Runtime> runtime) {
  core_->runtime = std::move(runtime);
  return *this;
}

Builder& Builder::delivery_threads(std::size_t count) {
  core_->delivery_threads = count == 0 ? 1 : count;
  return *this;
}

Result<App> Builder::build(AppConfig config) {
  auto core = std::move(core_);
  core->config = std::move(config);
  if (core->args.empty()) core->args = own_arguments();
  core->main_thread.store(std::this_thread::get_id());
  if (!core->runtime) core->runtime = std::make_shared<runtime::Runtime>();
  core->delivery.start(core->delivery_threads);
  App app(core);
  auto handle = app.handle();
  for (auto& plugin : core->plugins) {
    for (auto& manage : plugin.managed_) manage(handle);
    plugin.managed_.clear();
    if (!plugin.setup_) continue;
    auto done = plugin.setup_(handle);
    if (!done) return std::unexpected("plugin " + plugin.name() + " failed: " + done.error());
  }
  return app;
}

}  // namespace uvy::shell
