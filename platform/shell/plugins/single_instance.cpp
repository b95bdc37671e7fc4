#include "platform/shell/plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/runtime/log.hpp"

namespace uvy::shell {
namespace {

constexpr std::string_view kLogTarget = "uvy_shell::single_instance";
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
// A launch's arguments are small; anything larger is not one of ours.
constexpr std::uint32_t kMaxMessage = 1 << 20;
// The running copy's time for one whole message, however it arrives.
constexpr int kMessageTimeoutMs = 2000;
// The later launch's time to send, and to wait for the answer (the running copy may wait up to
// its handler's limit for its main loop to take the launch).
constexpr int kSendTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 5000;
// Clients served at once; one more is turned away and tries again.
constexpr int kMaxClients = 8;

// The running copy's one-byte answers.
constexpr char kTaken = 1;
constexpr char kTooLarge = 2;

std::string errno_text(int code) { return std::strerror(code); }

bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads `size` bytes before `deadline`: the limit holds for the whole message, so a peer that
// sends a byte now and then cannot keep the reader waiting.
bool read_before(int fd, char* out, std::size_t size,
                 std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_exact(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred.uid;
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected("the instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

enum class Reach { Delivered, NobodyListens, Refused };

void set_timeouts(int fd, int send_ms, int receive_ms) {
  timeval send{send_ms / 1000, (send_ms % 1000) * 1000};
  timeval receive{receive_ms / 1000, (receive_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
}

// One attempt to hand the launch over.
Reach try_forward(const std::filesystem::path& socket_path, const InstanceLaunch& launch,
                  std::string& error) {
  auto address = socket_address(socket_path);
  if (!address) {
    error = address.error();
    return Reach::Refused;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + errno_text(errno);
    return Reach::Refused;
  }
  auto done = [&](Reach reach) {
    ::close(fd);
    return reach;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    error = "connect: " + errno_text(errno);
    return done(Reach::NobodyListens);
  }
  // The arguments may carry sign-in links: hand them only to a copy of this same user.
  const auto owner = peer_uid(fd);
  if (!owner || !peer_allowed(*owner, ::geteuid())) {
    error = "the running copy belongs to another user";
    return done(Reach::Refused);
  }
  set_timeouts(fd, kSendTimeoutMs, kAnswerTimeoutMs);
  // A refusal may come before the whole message is written: the answer is read either way.
  (void)write_exact(fd, encode_launch(launch));
  char answer = 0;
  if (!read_exact(fd, &answer, 1)) {
    error = "the running copy didn't take the launch";
    return done(Reach::NobodyListens);
  }
  if (answer == kTooLarge) {
    error = fmt::format("the running copy refused the launch: its arguments pass {} bytes",
                        kMaxMessage);
    return done(Reach::Refused);
  }
  if (answer != kTaken) {
    error = "the running copy didn't take the launch";
    return done(Reach::NobodyListens);
  }
  return done(Reach::Delivered);
}

}  // namespace

std::filesystem::path single_instance_dir(const std::string& identifier) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    return std::filesystem::path(runtime_dir) / identifier;
  }
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::geteuid()));
}

std::expected<void, std::string> prepare_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("creating " + dir.string() + ": " + errno_text(errno));
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return std::unexpected("checking " + dir.string() + ": " + errno_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(dir.string() + " belongs to another user");
  }
  if ((info.st_mode & 077) != 0) {
    // In a folder every user can write to (/tmp), one open to others may not be what this user
    // made: refuse it rather than take it over.
    struct stat parent {};
    const auto above = dir.has_parent_path() ? dir.parent_path() : std::filesystem::path(".");
    if (::stat(above.c_str(), &parent) != 0 || (parent.st_mode & S_IWOTH) != 0) {
      return std::unexpected(dir.string() + " is open to other users");
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
      return std::unexpected("restricting " + dir.string() + ": " + errno_text(errno));
    }
  }
  return {};
}

std::string encode_launch(const InstanceLaunch& launch) {
  nlohmann::json body = {{"args", launch.args}, {"cwd", launch.cwd}};
  // Arguments need not be UTF-8; replace what is not rather than fail the handover.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(text.size());
  std::string out;
  out.push_back(static_cast<char>(size >> 24));
  out.push_back(static_cast<char>(size >> 16));
  out.push_back(static_cast<char>(size >> 8));
  out.push_back(static_cast<char>(size));
  return out + text;
}

std::optional<InstanceLaunch> decode_launch(std::string_view body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto args = value.find("args");
  auto cwd = value.find("cwd");
  if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  InstanceLaunch launch;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

bool peer_allowed(uid_t peer, uid_t expected) { return peer == expected; }

InstanceListener::~InstanceListener() {
  stop();
  // Clients still being served use the handler; at this point it answers at once.
  std::unique_lock lock(clients_mutex_);
  clients_done_.wait(lock, [this] { return clients_ == 0; });
  lock.unlock();
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceListener::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    // Unlinked while the lock is still held, so no newer copy's socket is removed.
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

void InstanceListener::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::error(kLogTarget, "waiting for launches failed: {}", errno_text(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard lock(clients_mutex_);
      if (clients_ >= kMaxClients) {
        ::close(client);  // the launch tries again
        continue;
      }
      ++clients_;
    }
    std::thread([this, client] {
      serve(client);
      ::close(client);
      std::lock_guard lock(clients_mutex_);
      --clients_;
      clients_done_.notify_all();
    }).detach();
  }
}

void InstanceListener::serve(int client) {
  const auto peer = peer_uid(client);
  if (!peer || !peer_allowed(*peer, expected_uid_)) {
    refused_.fetch_add(1);
    log::warn(kLogTarget, "a launch from another user was refused");
    return;
  }
  timeval send{kMessageTimeoutMs / 1000, 0};
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kMessageTimeoutMs);
  unsigned char header[4];
  if (!read_before(client, reinterpret_cast<char*>(header), 4, deadline)) return;
  const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                             (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (size > kMaxMessage) {
    log::warn(kLogTarget, "a launch of {} bytes was refused", size);
    write_exact(client, std::string_view(&kTooLarge, 1));
    // Closing with the rest unread would reset the connection before the answer is read.
    ::shutdown(client, SHUT_WR);
    char sink[4096];
    while (read_before(client, sink, 1, deadline)) {
      (void)::recv(client, sink, sizeof sink, MSG_DONTWAIT);
    }
    return;
  }
  std::string body(size, '\0');
  if (!read_before(client, body.data(), size, deadline)) return;
  auto launch = decode_launch(body);
  if (!launch) return;
  if (handler_ && !handler_(std::move(*launch))) return;
  write_exact(client, std::string_view(&kTaken, 1));
}

SingleInstance::Outcome SingleInstance::acquire(const Options& options,
                                                const InstanceLaunch& launch,
                                                InstanceListener::Handler handler) {
  if (auto ready = prepare_private_dir(options.dir); !ready) {
    return std::unexpected(ready.error());
  }
  const auto lock_path = options.dir / kLockName;
  const auto socket_path = options.dir / kSocketName;
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());

  const auto deadline = std::chrono::steady_clock::now() + options.connect_patience;
  std::string last_error;
  for (;;) {
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected("opening the instance lock: " + errno_text(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // The lock is ours: any socket file left is a crashed copy's.
      std::unique_ptr<InstanceListener> listener(new InstanceListener());
      listener->lock_fd_ = lock_fd;
      listener->socket_path_ = socket_path;
      listener->expected_uid_ = options.expected_uid.value_or(::geteuid());
      listener->handler_ = std::move(handler);
      ::unlink(socket_path.c_str());
      listener->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listener->listen_fd_ < 0) return std::unexpected("socket: " + errno_text(errno));
      if (::bind(listener->listen_fd_, reinterpret_cast<const sockaddr*>(&*address),
                 sizeof *address) != 0) {
        return std::unexpected("binding the instance socket: " + errno_text(errno));
      }
      ::chmod(socket_path.c_str(), 0600);
      if (::listen(listener->listen_fd_, 16) != 0) {
        return std::unexpected("listening on the instance socket: " + errno_text(errno));
      }
      listener->stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
      if (listener->stop_fd_ < 0) return std::unexpected("eventfd: " + errno_text(errno));
      InstanceListener* raw = listener.get();
      listener->thread_ = std::thread([raw] { raw->run(); });
      return listener;
    }
    const int lock_error = errno;
    ::close(lock_fd);
    if (lock_error != EWOULDBLOCK) {
      return std::unexpected("taking the instance lock: " + errno_text(lock_error));
    }
    // Another copy holds the lock; it may not be listening yet.
    switch (try_forward(socket_path, launch, last_error)) {
      case Reach::Delivered:
        return nullptr;
      case Reach::Refused:
        return std::unexpected(last_error);
      case Reach::NobodyListens:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("another copy is running and didn't take this launch (" + last_error +
                             ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::expected<void, std::string> SingleInstance::forward(const std::filesystem::path& dir,
                                                         const InstanceLaunch& launch,
                                                         std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string error;
  for (;;) {
    switch (try_forward(dir / kSocketName, launch, error)) {
      case Reach::Delivered:
        return {};
      case Reach::Refused:
        return std::unexpected(error);
      case Reach::NobodyListens:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(error);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace uvy::shell
