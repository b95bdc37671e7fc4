#include "tests/desktop/desktop_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace uvy::testing {

FakeWindowManager::FakeWindowManager(const char* display) : c_(xcb_connect(display, nullptr)) {
  if (xcb_connection_has_error(c_) != 0) {
    ADD_FAILURE() << "no X server on " << (display != nullptr ? display : "$DISPLAY");
    root_ = 0;
    return;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  publish();
}

FakeWindowManager::~FakeWindowManager() {
  for (const xcb_window_t window : windows_) xcb_destroy_window(c_, window);
  windows_.clear();
  if (root_ != 0) {
    publish();
    const xcb_window_t none = 0;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &none);
    sync();
  }
  xcb_disconnect(c_);
}

xcb_atom_t FakeWindowManager::atom(std::string_view name) {
  auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
  const xcb_atom_t out = reply != nullptr ? reply->atom : 0;
  std::free(reply);
  return out;
}

void FakeWindowManager::sync() {
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void FakeWindowManager::publish() {
  for (const char* list : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"}) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom(list), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(windows_.size()), windows_.data());
  }
  sync();
}

xcb_window_t FakeWindowManager::open(pid_t pid, std::string_view wm_class, std::string_view title,
                                     Place place, bool latin1_title) {
  const xcb_window_t window = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, place.x, place.y, place.width,
                    place.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  if (pid > 0) {
    const auto value = static_cast<std::uint32_t>(pid);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &value);
  }
  std::string classes = "instance";
  classes.push_back('\0');
  classes += wm_class;
  classes.push_back('\0');
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(classes.size()), classes.data());
  if (latin1_title) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
  } else {
    set_title(window, title);
  }
  xcb_map_window(c_, window);
  windows_.push_back(window);
  publish();
  return window;
}

void FakeWindowManager::set_title(xcb_window_t window, std::string_view title) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"),
                      8, static_cast<std::uint32_t>(title.size()), title.data());
  sync();
}

void FakeWindowManager::activate(xcb_window_t window) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                      32, 1, &window);
  // The active window goes to the top of the stacking order.
  std::erase(windows_, window);
  windows_.push_back(window);
  publish();
}

void FakeWindowManager::close(xcb_window_t window) {
  xcb_destroy_window(c_, window);
  std::erase(windows_, window);
  publish();
}

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    // Nothing of the test's (the dev service's listening socket) may outlive it in a child.
    close_range(3, ~0U, 0);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

NamedProcess::NamedProcess(const std::filesystem::path& folder, const std::string& name) {
  const auto link = folder / name;
  std::error_code ec;
  std::filesystem::create_symlink("/bin/sleep", link, ec);
  pid_ = spawn({link.string(), "600"});
  // Once the exec has happened the command name is ours.
  const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
  soon([&] {
    std::FILE* file = std::fopen(comm.c_str(), "r");
    if (file == nullptr) return false;
    char text[64] = {};
    const bool done = std::fgets(text, sizeof text, file) != nullptr &&
                      std::string_view(text).starts_with(name.substr(0, 15));
    std::fclose(file);
    return done;
  });
}

NamedProcess::~NamedProcess() { end(pid_); }

Process::Process(std::vector<std::string> argv) : pid_(spawn(argv)) {}
Process::~Process() { end(pid_); }
void Process::stop(int signal) { ::kill(pid_, signal); }
void Process::resume() { ::kill(pid_, SIGCONT); }

OwnXServer::OwnXServer() {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    if (fds[1] > 3) close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
    close_range(static_cast<unsigned>(fds[1]) + 1, ~0U, 0);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-noreset",
           "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(fds[1]);
  // The number comes with its line feed, maybe in two writes; the pipe stays open meanwhile.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  display_ = ":" + number;
  // The number can come before the server takes connections.
  const bool up = soon([&] {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
  });
  if (!up) ADD_FAILURE() << "Xvfb on " << display_ << " takes no connection";
}

OwnXServer::~OwnXServer() { end(pid_); }
void OwnXServer::stop() { ::kill(pid_, SIGSTOP); }
void OwnXServer::resume() { ::kill(pid_, SIGCONT); }
void OwnXServer::kill() {
  end(pid_);
  pid_ = -1;
}

GDBusConnection* test_bus(GBusType type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
  if (bus == nullptr) {
    ADD_FAILURE() << "no bus: " << (error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

GVariant* must_call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                    const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << interface << "." << method << ": "
                  << (error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
  }
  return reply;
}

}  // namespace uvy::testing
