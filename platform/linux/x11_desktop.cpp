#include "platform/linux/x11_desktop.hpp"

#include <poll.h>
#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/text/utf.hpp"
#include "platform/os/runtime_library.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::os {

namespace {

// libxcb and its RandR and screen saver extensions, loaded by the first X11 desktop: only the
// Linux desktop talks to an X server.
struct XcbApi {
  decltype(&::xcb_connect) xcb_connect;
  decltype(&::xcb_connection_has_error) xcb_connection_has_error;
  decltype(&::xcb_discard_reply) xcb_discard_reply;
  decltype(&::xcb_disconnect) xcb_disconnect;
  decltype(&::xcb_flush) xcb_flush;
  decltype(&::xcb_get_extension_data) xcb_get_extension_data;
  decltype(&::xcb_get_file_descriptor) xcb_get_file_descriptor;
  decltype(&::xcb_get_geometry) xcb_get_geometry;
  decltype(&::xcb_get_property) xcb_get_property;
  decltype(&::xcb_get_property_value) xcb_get_property_value;
  decltype(&::xcb_get_property_value_length) xcb_get_property_value_length;
  decltype(&::xcb_get_setup) xcb_get_setup;
  decltype(&::xcb_get_window_attributes) xcb_get_window_attributes;
  decltype(&::xcb_intern_atom) xcb_intern_atom;
  decltype(&::xcb_poll_for_event) xcb_poll_for_event;
  decltype(&::xcb_poll_for_reply) xcb_poll_for_reply;
  decltype(&::xcb_setup_roots_iterator) xcb_setup_roots_iterator;
  decltype(&::xcb_translate_coordinates) xcb_translate_coordinates;
  decltype(&::xcb_randr_get_monitors) xcb_randr_get_monitors;
  decltype(&::xcb_randr_get_monitors_monitors_iterator) xcb_randr_get_monitors_monitors_iterator;
  decltype(&::xcb_randr_monitor_info_next) xcb_randr_monitor_info_next;
  decltype(&::xcb_randr_query_version) xcb_randr_query_version;
  decltype(&::xcb_screensaver_query_info) xcb_screensaver_query_info;
  xcb_extension_t* xcb_randr_id;
  xcb_extension_t* xcb_screensaver_id;
};

std::expected<XcbApi, std::string> load_xcb() {
  XcbApi api{};
  {
    auto library = RuntimeLibrary::open("libxcb.so.1");
    if (!library) return std::unexpected(library.error());
    library->bind("xcb_connect", api.xcb_connect);
    library->bind("xcb_connection_has_error", api.xcb_connection_has_error);
    library->bind("xcb_discard_reply", api.xcb_discard_reply);
    library->bind("xcb_disconnect", api.xcb_disconnect);
    library->bind("xcb_flush", api.xcb_flush);
    library->bind("xcb_get_extension_data", api.xcb_get_extension_data);
    library->bind("xcb_get_file_descriptor", api.xcb_get_file_descriptor);
    library->bind("xcb_get_geometry", api.xcb_get_geometry);
    library->bind("xcb_get_property", api.xcb_get_property);
    library->bind("xcb_get_property_value", api.xcb_get_property_value);
    library->bind("xcb_get_property_value_length", api.xcb_get_property_value_length);
    library->bind("xcb_get_setup", api.xcb_get_setup);
    library->bind("xcb_get_window_attributes", api.xcb_get_window_attributes);
    library->bind("xcb_intern_atom", api.xcb_intern_atom);
    library->bind("xcb_poll_for_event", api.xcb_poll_for_event);
    library->bind("xcb_poll_for_reply", api.xcb_poll_for_reply);
    library->bind("xcb_setup_roots_iterator", api.xcb_setup_roots_iterator);
    library->bind("xcb_translate_coordinates", api.xcb_translate_coordinates);
    if (auto bound = library->done(); !bound) return std::unexpected(bound.error());
  }
  {
    auto library = RuntimeLibrary::open("libxcb-randr.so.0");
    if (!library) return std::unexpected(library.error());
    library->bind("xcb_randr_get_monitors", api.xcb_randr_get_monitors);
    library->bind("xcb_randr_get_monitors_monitors_iterator",
                  api.xcb_randr_get_monitors_monitors_iterator);
    library->bind("xcb_randr_monitor_info_next", api.xcb_randr_monitor_info_next);
    library->bind("xcb_randr_query_version", api.xcb_randr_query_version);
    library->bind("xcb_randr_id", api.xcb_randr_id);
    if (auto bound = library->done(); !bound) return std::unexpected(bound.error());
  }
  {
    auto library = RuntimeLibrary::open("libxcb-screensaver.so.0");
    if (!library) return std::unexpected(library.error());
    library->bind("xcb_screensaver_query_info", api.xcb_screensaver_query_info);
    library->bind("xcb_screensaver_id", api.xcb_screensaver_id);
    if (auto bound = library->done(); !bound) return std::unexpected(bound.error());
  }
  return api;
}

const std::expected<XcbApi, std::string>& loaded_xcb() {
  static const auto loaded = load_xcb();
  return loaded;
}

// Only called once `loaded_xcb` succeeded.
const XcbApi& xcb() { return *loaded_xcb(); }

constexpr std::string_view kTarget = "uvy_desktop_lib::platform::linux::x11";
using Clock = std::chrono::steady_clock;

// The accessibility interface's own default when no time-out was set.
constexpr float kDefaultTimeoutSeconds = 6.0F;
// Workspace and window-list calls carry no time-out of their own.
constexpr auto kListDeadline = std::chrono::milliseconds(1000);
constexpr auto kDialWait = std::chrono::milliseconds(2000);
constexpr auto kRedialEvery = std::chrono::seconds(5);
// Enough for a title of 2048 characters of four bytes each.
constexpr std::uint32_t kTitleLongs = 4096;
constexpr std::uint32_t kListLongs = 4096;
constexpr std::uint8_t kBadWindow = 3;
constexpr std::int64_t kOtherLayer = 20;

enum class Failure : std::uint8_t { TimedOut, Gone, Refused };
struct XError {
  Failure kind = Failure::Refused;
  std::uint8_t code = 0;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class R>
using Reply = std::unique_ptr<R, FreeDeleter>;

std::expected<void*, XError> wait_reply(xcb_connection_t* c, unsigned int sequence,
                                        Clock::time_point deadline) {
  xcb().xcb_flush(c);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb().xcb_poll_for_reply(c, sequence, &reply, &error) != 0) {
      if (error != nullptr) {
        const std::uint8_t code = error->error_code;
        std::free(error);
        return std::unexpected(XError{Failure::Refused, code});
      }
      if (reply == nullptr) return std::unexpected(XError{Failure::Refused, 0});
      return reply;
    }
    if (xcb().xcb_connection_has_error(c) != 0) return std::unexpected(XError{Failure::Gone});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      xcb().xcb_discard_reply(c, sequence);
      return std::unexpected(XError{Failure::TimedOut});
    }
    pollfd fd{xcb().xcb_get_file_descriptor(c), POLLIN, 0};
    (void)::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

template <class R>
std::expected<Reply<R>, XError> take(xcb_connection_t* c, unsigned int sequence,
                                     Clock::time_point deadline) {
  auto reply = wait_reply(c, sequence, deadline);
  if (!reply) return std::unexpected(reply.error());
  return Reply<R>(static_cast<R*>(*reply));
}

// The replies still outstanding after a failure are dropped, so they never pile up.
void discard(xcb_connection_t* c, const std::vector<unsigned int>& sequences, std::size_t from) {
  for (std::size_t i = from; i < sequences.size(); ++i) xcb().xcb_discard_reply(c, sequences[i]);
}

AxError ax_error_of(const XError& error) {
  switch (error.kind) {
    case Failure::TimedOut:
      return AxError::CannotComplete;
    case Failure::Gone:
      return AxError::Failure;
    case Failure::Refused:
      break;
  }
  return error.code == kBadWindow ? AxError::InvalidUiElement : AxError::Failure;
}

std::string property_bytes(const xcb_get_property_reply_t* reply) {
  const int length = xcb().xcb_get_property_value_length(reply);
  if (length <= 0) return {};
  return std::string(static_cast<const char*>(xcb().xcb_get_property_value(reply)),
                     static_cast<std::size_t>(length));
}

std::vector<std::uint32_t> property_u32s(const xcb_get_property_reply_t* reply) {
  std::vector<std::uint32_t> out;
  if (reply->format != 32) return out;
  const auto* values = static_cast<const std::uint32_t*>(xcb().xcb_get_property_value(reply));
  const int length = xcb().xcb_get_property_value_length(reply) / 4;
  out.assign(values, values + std::max(length, 0));
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool process_exists(Pid pid) {
  std::error_code ec;
  return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid), ec);
}

}  // namespace

std::optional<std::string> process_name(Pid pid) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string comm = read_file(dir + "/comm");
  if (comm.empty()) return std::nullopt;
  if (comm.back() == '\n') comm.pop_back();
  // The kernel keeps 15 bytes of the name; the program's own base name has all of it.
  if (comm.size() == 15) {
    const std::string cmdline = read_file(dir + "/cmdline");
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    const std::string base =
        first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
    if (base.size() > comm.size() && base.starts_with(comm)) comm = base;
  }
  return x_text_to_utf8(comm, false);
}

std::optional<Pid> parent_process(Pid pid) {
  if (pid <= 0) return std::nullopt;
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("PPid:")) {
      const Pid parent = static_cast<Pid>(std::atoi(line.c_str() + 5));
      if (parent <= 0) return std::nullopt;
      return parent;
    }
  }
  return std::nullopt;
}

std::string x_text_to_utf8(std::string_view bytes, bool latin1) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (latin1) {
      text::append_utf8(out, static_cast<unsigned char>(bytes[pos++]));
      continue;
    }
    if (const auto cp = text::decode_utf8(bytes, pos)) {
      text::append_utf8(out, *cp);
    } else {
      text::append_utf8(out, 0xFFFD);
      ++pos;
    }
  }
  return out;
}

struct X11Desktop::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool randr = false;
  bool screensaver = false;
  struct Atoms {
    xcb_atom_t client_list = 0, client_list_stacking = 0, active_window = 0, wm_pid = 0,
               wm_name = 0, utf8_string = 0, wm_state = 0, state_hidden = 0, wm_window_type = 0,
               type_dock = 0, type_desktop = 0;
  } atoms;
  struct Facts {
    std::optional<Pid> pid;
    std::optional<std::string> wm_class;
  };
  // What never changes for a window, kept while it is managed.
  std::map<xcb_window_t, Facts> facts;

  ~Connection() {
    if (c != nullptr) xcb().xcb_disconnect(c);
  }

  void drain_events() const {
    while (xcb_generic_event_t* event = xcb().xcb_poll_for_event(c)) std::free(event);
  }

  std::expected<std::vector<xcb_window_t>, XError> window_list(xcb_atom_t atom,
                                                               Clock::time_point deadline) const {
    auto cookie = xcb().xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, kListLongs);
    auto reply = take<xcb_get_property_reply_t>(c, cookie.sequence, deadline);
    if (!reply) return std::unexpected(reply.error());
    return property_u32s(reply->get());
  }

  std::expected<xcb_window_t, XError> active_window(Clock::time_point deadline) const {
    auto list = window_list(atoms.active_window, deadline);
    if (!list) return std::unexpected(list.error());
    return list->empty() ? 0 : list->front();
  }

  // Reads the pid and class of the windows not yet known.
  std::expected<void, XError> learn(const std::vector<xcb_window_t>& windows,
                                    Clock::time_point deadline) {
    std::vector<xcb_window_t> unknown;
    std::vector<unsigned int> sequences;
    for (const xcb_window_t window : windows) {
      if (window == 0 || facts.contains(window)) continue;
      unknown.push_back(window);
      sequences.push_back(
          xcb().xcb_get_property(c, 0, window, atoms.wm_pid, XCB_ATOM_CARDINAL, 0, 1).sequence);
      sequences.push_back(
          xcb()
              .xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)
              .sequence);
    }
    for (std::size_t i = 0; i < unknown.size(); ++i) {
      Facts found;
      bool gone_window = false;
      for (int part = 0; part < 2; ++part) {
        const std::size_t at = i * 2 + static_cast<std::size_t>(part);
        auto reply = take<xcb_get_property_reply_t>(c, sequences[at], deadline);
        if (!reply) {
          if (reply.error().kind != Failure::Refused) {
            discard(c, sequences, at + 1);
            return std::unexpected(reply.error());
          }
          gone_window = true;
          continue;
        }
        if (part == 0) {
          const auto values = property_u32s(reply->get());
          if (!values.empty() && values[0] > 0 && values[0] <= 0x7fffffffU) {
            found.pid = static_cast<Pid>(values[0]);
          }
        } else {
          // "instance\0Class\0": the class names the program.
          const std::string bytes = property_bytes(reply->get());
          const std::size_t split = bytes.find('\0');
          if (split != std::string::npos) {
            std::string name = bytes.substr(split + 1);
            if (const auto end = name.find('\0'); end != std::string::npos) name.resize(end);
            if (!name.empty()) found.wm_class = x_text_to_utf8(name, true);
          }
        }
      }
      if (!gone_window) facts.emplace(unknown[i], std::move(found));
    }
    return {};
  }

  void forget_except(const std::vector<xcb_window_t>& windows) {
    const std::set<xcb_window_t> keep(windows.begin(), windows.end());
    std::erase_if(facts, [&](const auto& entry) { return !keep.contains(entry.first); });
  }
};

namespace {

// Dials on a thread of its own: the setup exchange of a stalled server would block for ever.
std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> dial(
    const std::optional<std::string>& display) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    xcb_connection_t* c = nullptr;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, display] {
    xcb_connection_t* c = xcb().xcb_connect(display ? display->c_str() : nullptr, nullptr);
    std::lock_guard lock(shared->mutex);
    if (shared->abandoned) {
      xcb().xcb_disconnect(c);
      return;
    }
    shared->c = c;
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, kDialWait, [&] { return shared->finished; })) {
    shared->abandoned = true;
    return {nullptr, xcb().xcb_disconnect};
  }
  return {shared->c, xcb().xcb_disconnect};
}

}  // namespace

X11Desktop::X11Desktop(std::optional<std::string> display) : display_name_(std::move(display)) {
  std::lock_guard lock(mutex_);
  (void)connection_locked();
}

X11Desktop::~X11Desktop() = default;

X11Desktop::Connection* X11Desktop::connection_locked() {
  if (connection_ && xcb().xcb_connection_has_error(connection_->c) != 0) {
    connection_.reset();
    log::warn(kTarget, "the X server went away: windows and idle time are not observed");
    reported_missing_ = true;
    next_dial_ = Clock::now() + kRedialEvery;
  }
  if (connection_) {
    connection_->drain_events();
    return connection_.get();
  }
  const auto now = Clock::now();
  if (now < next_dial_) return nullptr;
  next_dial_ = now + kRedialEvery;

  if (!loaded_xcb()) {
    if (!reported_missing_) {
      log::warn(kTarget, "no X client library ({}): windows are not observed",
                loaded_xcb().error());
      reported_missing_ = true;
    }
    return nullptr;
  }
  const char* env = std::getenv("DISPLAY");
  if (!display_name_ && (env == nullptr || env[0] == '\0')) {
    if (!reported_missing_) {
      log::warn(kTarget, "no X server (DISPLAY is not set): windows are not observed");
      reported_missing_ = true;
    }
    return nullptr;
  }
  auto dialled = dial(display_name_);
  if (!dialled || xcb().xcb_connection_has_error(dialled.get()) != 0) {
    if (!reported_missing_) {
      log::warn(kTarget, "no X server answers on {}: windows are not observed",
                display_name_ ? *display_name_ : std::string(env != nullptr ? env : ""));
      reported_missing_ = true;
    }
    return nullptr;
  }
  auto conn = std::make_unique<Connection>();
  conn->c = dialled.release();
  const xcb_setup_t* setup = xcb().xcb_get_setup(conn->c);
  xcb_screen_iterator_t screens = xcb().xcb_setup_roots_iterator(setup);
  if (screens.rem == 0) return nullptr;
  conn->root = screens.data->root;
  conn->width = screens.data->width_in_pixels;
  conn->height = screens.data->height_in_pixels;

  const auto deadline = now + kListDeadline;
  const char* names[] = {"_NET_CLIENT_LIST",
                         "_NET_CLIENT_LIST_STACKING",
                         "_NET_ACTIVE_WINDOW",
                         "_NET_WM_PID",
                         "_NET_WM_NAME",
                         "UTF8_STRING",
                         "_NET_WM_STATE",
                         "_NET_WM_STATE_HIDDEN",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_DOCK",
                         "_NET_WM_WINDOW_TYPE_DESKTOP"};
  xcb_atom_t* slots[] = {&conn->atoms.client_list,    &conn->atoms.client_list_stacking,
                         &conn->atoms.active_window,  &conn->atoms.wm_pid,
                         &conn->atoms.wm_name,        &conn->atoms.utf8_string,
                         &conn->atoms.wm_state,       &conn->atoms.state_hidden,
                         &conn->atoms.wm_window_type, &conn->atoms.type_dock,
                         &conn->atoms.type_desktop};
  std::vector<unsigned int> sequences;
  for (const char* name : names) {
    sequences.push_back(
        xcb()
            .xcb_intern_atom(conn->c, 0, static_cast<std::uint16_t>(std::strlen(name)), name)
            .sequence);
  }
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    auto reply = take<xcb_intern_atom_reply_t>(conn->c, sequences[i], deadline);
    if (!reply) {
      discard(conn->c, sequences, i + 1);
      log::warn(kTarget, "the X server does not answer: windows are not observed");
      reported_missing_ = true;
      return nullptr;
    }
    *slots[i] = (*reply)->atom;
  }
  const auto* randr = xcb().xcb_get_extension_data(conn->c, xcb().xcb_randr_id);
  conn->randr = randr != nullptr && randr->present != 0;
  const auto* saver = xcb().xcb_get_extension_data(conn->c, xcb().xcb_screensaver_id);
  conn->screensaver = saver != nullptr && saver->present != 0;
  if (conn->randr) {
    // Monitors came with RandR 1.5.
    auto cookie = xcb().xcb_randr_query_version(conn->c, 1, 5);
    auto version = take<xcb_randr_query_version_reply_t>(conn->c, cookie.sequence, deadline);
    conn->randr = version && ((*version)->major_version > 1 || (*version)->minor_version >= 5);
  }
  log::info(kTarget, "observing the X server{}{}", conn->randr ? "" : " (no RandR monitors)",
            conn->screensaver ? "" : " (no XScreenSaver: idle time from logind)");
  reported_missing_ = false;
  connection_ = std::move(conn);
  return connection_.get();
}

bool X11Desktop::connected() {
  std::lock_guard lock(mutex_);
  return connection_locked() != nullptr;
}

std::optional<std::uint64_t> X11Desktop::idle_ms() {
  std::lock_guard lock(mutex_);
  Connection* conn = connection_locked();
  if (conn == nullptr || !conn->screensaver) return std::nullopt;
  auto cookie = xcb().xcb_screensaver_query_info(conn->c, conn->root);
  auto reply = take<xcb_screensaver_query_info_reply_t>(conn->c, cookie.sequence,
                                                        Clock::now() + kListDeadline);
  if (!reply) return std::nullopt;
  return (*reply)->ms_since_user_input;
}

// --- Workspace ---

std::vector<RunningApplication> X11Desktop::running_applications() {
  std::lock_guard lock(mutex_);
  std::vector<RunningApplication> out;
  Connection* conn = connection_locked();
  if (conn == nullptr) return out;
  const auto deadline = Clock::now() + kListDeadline;
  auto clients = conn->window_list(conn->atoms.client_list, deadline);
  if (!clients) return out;
  auto active = conn->active_window(deadline);
  if (!active) return out;
  std::vector<xcb_window_t> windows = *clients;
  windows.push_back(*active);
  if (!conn->learn(windows, deadline)) return out;
  conn->forget_except(windows);

  std::optional<Pid> active_pid;
  if (const auto found = conn->facts.find(*active); found != conn->facts.end()) {
    active_pid = found->second.pid;
  }
  for (const xcb_window_t window : *clients) {
    const auto found = conn->facts.find(window);
    if (found == conn->facts.end() || !found->second.pid) continue;
    const Pid pid = *found->second.pid;
    if (std::any_of(out.begin(), out.end(), [&](const auto& app) { return app.pid == pid; })) {
      continue;
    }
    out.push_back(RunningApplication{pid, process_name(pid), found->second.wm_class,
                                     ActivationPolicy::Regular, active_pid == pid});
  }
  return out;
}

std::optional<RunningApplication> X11Desktop::running_application_with_pid(Pid pid) {
  if (!process_exists(pid)) return std::nullopt;
  const auto apps = running_applications();
  const auto windowed = [&](Pid candidate) -> const RunningApplication* {
    for (const auto& app : apps) {
      if (app.pid == candidate) return &app;
    }
    return nullptr;
  };
  if (const RunningApplication* app = windowed(pid)) return *app;
  RunningApplication helper{pid, process_name(pid), std::nullopt, ActivationPolicy::Regular, false};
  std::optional<Pid> up = parent_process(pid);
  for (int depth = 0; up && depth < 32; ++depth, up = parent_process(*up)) {
    const RunningApplication* owner = windowed(*up);
    if (owner == nullptr) continue;
    helper.activation_policy = ActivationPolicy::Accessory;
    if (owner->bundle_identifier) {
      helper.bundle_identifier =
          *owner->bundle_identifier + "." + helper.localized_name.value_or("helper");
    }
    break;
  }
  return helper;
}

// --- Accessibility ---

CfObject X11Desktop::add_object(Object object) {
  const CfObject id = next_object_++;
  objects_.emplace(id, std::move(object));
  return id;
}

CfObject X11Desktop::create_application_element(Pid pid) {
  std::lock_guard lock(mutex_);
  return add_object(Object{CfType::AxElement, pid});
}

AxError X11Desktop::set_messaging_timeout(CfObject element, float seconds) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(element);
  if (found == objects_.end() || found->second.type != CfType::AxElement || !(seconds >= 0)) {
    return AxError::IllegalArgument;
  }
  found->second.timeout = seconds;
  return AxError::Success;
}

std::expected<CfObject, AxError> X11Desktop::copy_attribute_value(CfObject element,
                                                                  std::string_view attribute) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(element);
  if (found == objects_.end() || found->second.type != CfType::AxElement) {
    return std::unexpected(AxError::IllegalArgument);
  }
  const Object source = found->second;
  const bool is_window = source.window != 0;
  if (!(is_window ? attribute == kAxTitleAttribute : attribute == kAxFocusedWindowAttribute)) {
    return std::unexpected(AxError::AttributeUnsupported);
  }
  Connection* conn = connection_locked();
  if (conn == nullptr) return std::unexpected(AxError::CannotComplete);
  const float seconds = source.timeout > 0 ? source.timeout : kDefaultTimeoutSeconds;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<float>(seconds));

  if (!is_window) {
    // The application's focused window is the active one when it is this application's.
    auto active = conn->active_window(deadline);
    if (!active) return std::unexpected(ax_error_of(active.error()));
    if (*active == 0) return std::unexpected(AxError::NoValue);
    if (auto learnt = conn->learn({*active}, deadline); !learnt) {
      return std::unexpected(ax_error_of(learnt.error()));
    }
    const auto facts = conn->facts.find(*active);
    if (facts == conn->facts.end()) return std::unexpected(AxError::InvalidUiElement);
    if (facts->second.pid != source.pid) return std::unexpected(AxError::NoValue);
    return add_object(Object{CfType::AxElement, source.pid, *active});
  }

  const std::vector<unsigned int> sequences = {
      xcb()
          .xcb_get_property(conn->c, 0, source.window, conn->atoms.wm_name, conn->atoms.utf8_string,
                            0, kTitleLongs)
          .sequence,
      xcb()
          .xcb_get_property(conn->c, 0, source.window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY,
                            0, kTitleLongs)
          .sequence,
  };
  std::optional<std::string> title;
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    auto reply = take<xcb_get_property_reply_t>(conn->c, sequences[i], deadline);
    if (!reply) {
      discard(conn->c, sequences, i + 1);
      return std::unexpected(ax_error_of(reply.error()));
    }
    if (title || (*reply)->type == XCB_ATOM_NONE) continue;
    const bool latin1 = (*reply)->type == XCB_ATOM_STRING;
    title = x_text_to_utf8(property_bytes(reply->get()), latin1);
  }
  return add_object(Object{CfType::String, source.pid, 0, title.value_or(std::string())});
}

CfType X11Desktop::type_of(CfObject object) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(object);
  return found == objects_.end() ? CfType::Other : found->second.type;
}

std::string X11Desktop::string_text(CfObject object) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(object);
  return found == objects_.end() ? std::string() : found->second.text;
}

void X11Desktop::release(CfObject object) {
  std::lock_guard lock(mutex_);
  objects_.erase(object);
}

// --- WindowList ---

WindowListRef X11Desktop::copy_window_info(std::uint32_t /*options*/,
                                           std::uint32_t /*relative_to*/) {
  std::lock_guard lock(mutex_);
  Connection* conn = connection_locked();
  if (conn == nullptr) return 0;
  xcb_connection_t* c = conn->c;
  const auto deadline = Clock::now() + kListDeadline;
  // Bottom to top; the plain client list when the window manager keeps no stacking order.
  auto stacking = conn->window_list(conn->atoms.client_list_stacking, deadline);
  if (!stacking) return 0;
  if (stacking->empty()) {
    stacking = conn->window_list(conn->atoms.client_list, deadline);
    if (!stacking) return 0;
  }
  std::vector<xcb_window_t> windows(stacking->rbegin(), stacking->rend());
  if (!conn->learn(windows, deadline)) return 0;

  std::vector<unsigned int> sequences;
  for (const xcb_window_t window : windows) {
    sequences.push_back(xcb().xcb_get_window_attributes(c, window).sequence);
    sequences.push_back(xcb().xcb_get_geometry(c, window).sequence);
    sequences.push_back(xcb().xcb_translate_coordinates(c, window, conn->root, 0, 0).sequence);
    sequences.push_back(
        xcb().xcb_get_property(c, 0, window, conn->atoms.wm_state, XCB_ATOM_ATOM, 0, 64).sequence);
    sequences.push_back(
        xcb()
            .xcb_get_property(c, 0, window, conn->atoms.wm_window_type, XCB_ATOM_ATOM, 0, 64)
            .sequence);
  }
  std::vector<LooseDictionary> entries;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::size_t at = i * 5;
    auto attributes = take<xcb_get_window_attributes_reply_t>(c, sequences[at], deadline);
    auto geometry = take<xcb_get_geometry_reply_t>(c, sequences[at + 1], deadline);
    auto position = take<xcb_translate_coordinates_reply_t>(c, sequences[at + 2], deadline);
    auto state = take<xcb_get_property_reply_t>(c, sequences[at + 3], deadline);
    auto type = take<xcb_get_property_reply_t>(c, sequences[at + 4], deadline);
    const auto lost = [](const auto& reply) {
      return !reply && reply.error().kind != Failure::Refused;
    };
    if (lost(attributes) || lost(geometry) || lost(position) || lost(state) || lost(type)) {
      discard(c, sequences, at + 5);
      return 0;
    }
    // A window that went away meanwhile, or one not on screen.
    if (!attributes || !geometry || !position || !state || !type) continue;
    if ((*attributes)->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const auto states = property_u32s(state->get());
    if (std::find(states.begin(), states.end(), conn->atoms.state_hidden) != states.end()) {
      continue;
    }
    const auto types = property_u32s(type->get());
    const bool other_layer = !types.empty() && (types[0] == conn->atoms.type_dock ||
                                                types[0] == conn->atoms.type_desktop);

    LooseDictionary entry;
    entry.push_back({std::string(kWindowLayerKey), {other_layer ? kOtherLayer : std::int64_t{0}}});
    const auto facts = conn->facts.find(windows[i]);
    const std::optional<Pid> pid = facts == conn->facts.end() ? std::nullopt : facts->second.pid;
    if (pid) {
      if (auto name = process_name(*pid)) {
        entry.push_back({std::string(kWindowOwnerNameKey), {std::move(*name)}});
      }
      entry.push_back({std::string(kWindowOwnerPidKey), {std::int64_t{*pid}}});
    }
    entry.push_back({std::string(kWindowBoundsKey),
                     {LooseDictionary{{"X", {static_cast<double>((*position)->dst_x)}},
                                      {"Y", {static_cast<double>((*position)->dst_y)}},
                                      {"Width", {static_cast<double>((*geometry)->width)}},
                                      {"Height", {static_cast<double>((*geometry)->height)}}}}});
    entries.push_back(std::move(entry));
  }
  const WindowListRef id = next_window_list_++;
  window_lists_.emplace(id, std::move(entries));
  return id;
}

std::size_t X11Desktop::window_count(WindowListRef list) {
  std::lock_guard lock(mutex_);
  const auto found = window_lists_.find(list);
  return found == window_lists_.end() ? 0 : found->second.size();
}

std::optional<LooseDictionary> X11Desktop::window_entry(WindowListRef list, std::size_t index) {
  std::lock_guard lock(mutex_);
  const auto found = window_lists_.find(list);
  if (found == window_lists_.end() || index >= found->second.size()) return std::nullopt;
  return found->second[index];
}

void X11Desktop::release_window_list(WindowListRef list) {
  std::lock_guard lock(mutex_);
  window_lists_.erase(list);
}

// --- DisplaySource ---

std::expected<std::vector<DisplayId>, std::int32_t> X11Desktop::active_display_list(
    std::size_t capacity) {
  constexpr std::int32_t kNoServer = 1001;
  constexpr std::int32_t kNoAnswer = 1002;
  std::lock_guard lock(mutex_);
  Connection* conn = connection_locked();
  if (conn == nullptr) return std::unexpected(kNoServer);
  monitors_.clear();
  if (conn->randr) {
    auto cookie = xcb().xcb_randr_get_monitors(conn->c, conn->root, 1);
    auto reply = take<xcb_randr_get_monitors_reply_t>(conn->c, cookie.sequence,
                                                      Clock::now() + kListDeadline);
    if (!reply) return std::unexpected(kNoAnswer);
    for (auto it = xcb().xcb_randr_get_monitors_monitors_iterator(reply->get()); it.rem > 0;
         xcb().xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      monitors_.push_back(Monitor{m->name,
                                  {double(m->x), double(m->y), double(m->width), double(m->height)},
                                  m->primary != 0});
    }
  }
  if (monitors_.empty()) {
    monitors_.push_back(Monitor{1, {0, 0, double(conn->width), double(conn->height)}, true});
  }
  std::vector<DisplayId> ids;
  for (const auto& monitor : monitors_) {
    if (ids.size() >= capacity) break;
    ids.push_back(monitor.id);
  }
  return ids;
}

DisplayId X11Desktop::main_display_id() {
  std::lock_guard lock(mutex_);
  for (const auto& monitor : monitors_) {
    if (monitor.primary) return monitor.id;
  }
  return monitors_.empty() ? 0 : monitors_.front().id;
}

DisplayBounds X11Desktop::display_bounds(DisplayId display) {
  std::lock_guard lock(mutex_);
  for (const auto& monitor : monitors_) {
    if (monitor.id == display) return monitor.bounds;
  }
  return {};
}

}  // namespace uvy::os
