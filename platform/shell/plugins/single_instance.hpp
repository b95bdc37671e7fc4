#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace uvy::shell {

// What a later launch hands to the running copy.
struct InstanceLaunch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
  bool operator==(const InstanceLaunch&) const = default;
};

// The folder that holds the socket: "<XDG_RUNTIME_DIR>/<identifier>", or, without a runtime
// folder, "/tmp/<identifier>-<uid>". Either way it is made 0700 and must belong to this user.
std::filesystem::path single_instance_dir(const std::string& identifier);

// Creates `dir` (0700) when missing and checks that it belongs to this user, is a real folder
// (no link) and grants nobody else any access.
std::expected<void, std::string> prepare_private_dir(const std::filesystem::path& dir);

// The message on the socket: 4-byte big-endian length, then a JSON object {"args", "cwd"}.
std::string encode_launch(const InstanceLaunch& launch);
std::optional<InstanceLaunch> decode_launch(std::string_view body);

// The running copy accepts only peers of the user it runs as.
bool peer_allowed(uid_t peer, uid_t expected);

// The first copy's side: holds the instance lock and listens on the socket. Clients are served
// each on a thread of its own (a slow one holds up no other); a whole message must come within a
// time limit. Each launch from a peer of the same user goes to the handler, and is acknowledged
// only when the handler says it was taken.
class InstanceListener {
 public:
  using Handler = std::function<bool(InstanceLaunch)>;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }
  // Launches refused because the peer was another user.
  std::uint64_t refused() const { return refused_.load(); }
  // Stops listening: later launches find no socket, and keep trying until this copy has ended
  // and its lock is free. Clients already being served finish on their own threads.
  void stop();

 private:
  friend struct SingleInstance;
  InstanceListener() = default;
  void run();
  void serve(int client);

  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd that ends the listening thread
  uid_t expected_uid_ = 0;
  Handler handler_;
  std::atomic<std::uint64_t> refused_{0};
  std::thread thread_;
  std::mutex clients_mutex_;
  std::condition_variable clients_done_;
  int clients_ = 0;  // being served right now
};

struct SingleInstance {
  struct Options {
    std::filesystem::path dir;
    // The uid whose peers are accepted; this process's effective uid unless a test says otherwise.
    std::optional<uid_t> expected_uid;
    // How long a later launch keeps trying to hand over to a copy that holds the lock (one that
    // is not listening yet, is busy, or is ending).
    std::chrono::milliseconds connect_patience{10000};
  };

  // The first copy: the listener, only when no copy holds the instance lock. A later launch:
  // none, after its launch has been handed over (the caller then exits 0). An error when the
  // launch could not be handed over, or the instance folder cannot be used: the caller must
  // not start a second copy, and ends with the error's text.
  using Outcome = std::expected<std::unique_ptr<InstanceListener>, std::string>;
  static Outcome acquire(const Options& options, const InstanceLaunch& launch,
                         InstanceListener::Handler handler);

  // Hands `launch` to the copy listening in `dir`; fails when none answers or the socket's owner
  // is another user.
  static std::expected<void, std::string> forward(const std::filesystem::path& dir,
                                                  const InstanceLaunch& launch,
                                                  std::chrono::milliseconds patience);
};

}  // namespace uvy::shell
