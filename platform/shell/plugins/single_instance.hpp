#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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

// The first copy's side: holds the instance lock and listens on the socket. Each accepted
// launch from a peer of the same user is handed to the handler on the listening thread.
class InstanceListener {
 public:
  using Handler = std::function<void(InstanceLaunch)>;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }
  // Launches refused because the peer was another user.
  std::uint64_t refused() const { return refused_.load(); }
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
};

struct SingleInstance {
  struct Options {
    std::filesystem::path dir;
    // The uid whose peers are accepted; this process's effective uid unless a test says otherwise.
    std::optional<uid_t> expected_uid;
    // How long a later launch keeps trying to reach a copy that holds the lock but is not
    // listening yet.
    std::chrono::milliseconds connect_patience{3000};
  };

  // The first copy: the listener. A later launch: none, after its launch has been handed over
  // (the caller then exits 0). An error when neither works.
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
