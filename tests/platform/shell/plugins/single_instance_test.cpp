#include "platform/shell/plugins/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace uvy::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::uvy::test_support::TempDir;

// Launches this test program again as a later copy of the application: the child test below
// acquires the instance in `dir` with `args` and exits 0 when it handed them over.
pid_t launch_copy(const fs::path& dir, const std::string& role,
                  const std::vector<std::string>& args) {
  std::string exe = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=SingleInstanceChild.Launch";
  std::vector<std::string> env_text = {"UVY_INSTANCE_DIR=" + dir.string(),
                                       "UVY_INSTANCE_ROLE=" + role,
                                       "UVY_INSTANCE_ARGS=" + nlohmann::json(args).dump()};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class LaunchBox {
 public:
  InstanceListener::Handler handler() {
    return [this](InstanceLaunch launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      changed_.notify_all();
      return true;
    };
  }
  std::optional<InstanceLaunch> wait_one() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 5s, [&] { return !launches_.empty(); })) return std::nullopt;
    return launches_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InstanceLaunch> launches_;
};

bool is_cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Runs only when launched by the tests above, as the later copy.
TEST(SingleInstanceChild, Launch) {
  const char* dir = std::getenv("UVY_INSTANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as a launched copy";
  const std::string role = std::getenv("UVY_INSTANCE_ROLE");
  InstanceLaunch launch{nlohmann::json::parse(std::getenv("UVY_INSTANCE_ARGS")),
                        fs::current_path()};
  // Nothing of the first copy's may have crossed the exec: its descriptors are close-on-exec.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec).string();
    if (target.find("instance.lock") != std::string::npos || target.starts_with("socket:")) {
      std::_Exit(5);
    }
  }
  auto outcome = SingleInstance::acquire({.dir = dir}, launch, [](InstanceLaunch) { return true; });
  if (!outcome) std::_Exit(4);
  if (*outcome == nullptr) std::_Exit(0);  // handed over
  if (role == "hold") {
    std::ofstream(fs::path(dir) / "held") << "ready";
    for (;;) ::pause();
  }
  std::_Exit(3);  // became the first copy
}

TEST(SingleInstance, LaterLaunchHandsItsArgumentsToTheFirstCopy) {
  TempDir dir;
  LaunchBox box;
  auto first = SingleInstance::acquire({.dir = dir.path()}, {{"uvy"}, "/"}, box.handler());
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);

  const std::vector<std::string> args = {"uvy-desktop", "--autostart",
                                         "uvy://auth/verify?token=abc", "a b;$(x)\"q\""};
  const pid_t copy = launch_copy(dir.path(), "forward", args);
  ASSERT_GT(copy, 0);
  EXPECT_EQ(wait_exit(copy), 0);
  auto launch = box.wait_one();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, args);
  EXPECT_EQ(launch->cwd, fs::current_path().string());
  EXPECT_EQ((*first)->refused(), 0u);
}

TEST(SingleInstance, LaunchAfterACrashTakesTheStaleSocketOver) {
  TempDir dir;
  const pid_t holder = launch_copy(dir.path(), "hold", {"uvy"});
  ASSERT_GT(holder, 0);
  for (int i = 0; i < 500 && !fs::exists(dir.path() / "held"); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(dir.path() / "held"));
  ::kill(holder, SIGKILL);
  wait_exit(holder);
  ASSERT_TRUE(fs::exists(dir.path() / "instance.sock"));  // left behind by the crash

  LaunchBox box;
  auto first = SingleInstance::acquire({.dir = dir.path()}, {{"uvy"}, "/"}, box.handler());
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  // And it really listens: a later launch reaches it.
  const pid_t copy = launch_copy(dir.path(), "forward", {"uvy", "uvy://x"});
  EXPECT_EQ(wait_exit(copy), 0);
  ASSERT_TRUE(box.wait_one());
}

// Running as root makes a second user's process impractical to script here (the 0700 folder
// keeps it out before the socket is reached), so the refusal is shown through the credential
// check: the first copy expects another uid than the one its peer has.
TEST(SingleInstance, PeerOfAnotherUserIsRefused) {
  TempDir dir;
  LaunchBox box;
  auto first = SingleInstance::acquire({.dir = dir.path(), .expected_uid = ::geteuid() + 1},
                                       {{"uvy"}, "/"}, box.handler());
  ASSERT_TRUE(first && *first);
  auto forwarded = SingleInstance::forward(dir.path(), {{"uvy", "uvy://x"}, "/"}, 200ms);
  EXPECT_FALSE(forwarded);
  EXPECT_GE((*first)->refused(), 1u);
}

int connect_to(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client of the same user that sends one byte now and then holds up no other launch, and is
// cut off once its whole message is overdue.
TEST(SingleInstance, ATrickleClientHoldsUpNoOtherLaunchAndIsCutOff) {
  TempDir dir;
  LaunchBox box;
  auto first = SingleInstance::acquire({.dir = dir.path()}, {{"uvy"}, "/"}, box.handler());
  ASSERT_TRUE(first && *first);
  const int slow = connect_to((*first)->socket_path());
  ASSERT_GE(slow, 0);
  const std::string message = encode_launch({{"uvy", "slow"}, "/"});
  std::atomic<bool> cut{false};
  std::thread trickle([&] {
    for (char byte : message) {
      if (::send(slow, &byte, 1, MSG_NOSIGNAL) != 1) break;
      char answer = 0;
      pollfd wait{slow, POLLIN, 0};
      // An answer or a close before the message is whole: the listener gave up on it.
      if (::poll(&wait, 1, 400) == 1 && ::recv(slow, &answer, 1, 0) <= 0) {
        cut = true;
        break;
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SingleInstance::forward(dir.path(), {{"uvy", "uvy://fast"}, "/"}, 1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  trickle.join();
  ::close(slow);
  EXPECT_TRUE(cut.load());
}

// A launch past the message limit is refused with the reason, at once, rather than retried.
TEST(SingleInstance, OversizedLaunchIsRefusedWithItsReason) {
  TempDir dir;
  LaunchBox box;
  auto first = SingleInstance::acquire({.dir = dir.path()}, {{"uvy"}, "/"}, box.handler());
  ASSERT_TRUE(first && *first);
  const auto start = std::chrono::steady_clock::now();
  auto forwarded =
      SingleInstance::forward(dir.path(), {{"uvy", std::string(1 << 20, 'a')}, "/"}, 5000ms);
  ASSERT_FALSE(forwarded);
  EXPECT_NE(forwarded.error().find("refused the launch"), std::string::npos) << forwarded.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The listener goes on serving.
  EXPECT_TRUE(SingleInstance::forward(dir.path(), {{"uvy", "uvy://x"}, "/"}, 1000ms));
}

TEST(SingleInstance, DescriptorsAreCloseOnExecAndFilesPrivate) {
  TempDir dir;
  auto first = SingleInstance::acquire({.dir = dir.path() / "app"}, {{"uvy"}, "/"}, {});
  ASSERT_TRUE(first && *first);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec).string();
    if (target.find("instance.lock") != std::string::npos || target.starts_with("socket:") ||
        target.starts_with("anon_inode:[eventfd]")) {
      EXPECT_TRUE(is_cloexec(std::stoi(entry.path().filename()))) << target;
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "app").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstance, PrivateFolderRules) {
  TempDir dir;
  const auto open = dir.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ASSERT_TRUE(prepare_private_dir(open));
  struct stat info {};
  ::stat(open.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // In a folder everyone may write to, a folder open to others is refused, not taken over.
  const auto shared = dir.path() / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const auto open_in_shared = shared / "app";
  fs::create_directory(open_in_shared);
  ::chmod(open_in_shared.c_str(), 0755);
  EXPECT_FALSE(prepare_private_dir(open_in_shared));
  ::chmod(open_in_shared.c_str(), 0700);
  EXPECT_TRUE(prepare_private_dir(open_in_shared));
  EXPECT_TRUE(prepare_private_dir(shared / "new"));
  ::stat((shared / "new").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto link = dir.path() / "link";
  fs::create_directory_symlink(open, link);
  EXPECT_FALSE(prepare_private_dir(link));

  if (::geteuid() == 0) {
    const auto foreign = dir.path() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(prepare_private_dir(foreign));
  }
}

TEST(SingleInstance, MessageCodec) {
  const InstanceLaunch launch{{"uvy", "uvy://a?b=c", ""}, "/home/u"};
  const auto encoded = encode_launch(launch);
  ASSERT_GE(encoded.size(), 4u);
  EXPECT_EQ(decode_launch(std::string_view(encoded).substr(4)), launch);
  for (const char* bad : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}",
                          "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":1}"}) {
    EXPECT_FALSE(decode_launch(bad)) << bad;
  }
}

}  // namespace
}  // namespace uvy::shell
