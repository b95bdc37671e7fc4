#include "tests/program/program_process.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace uvy::testing {
namespace {

constexpr const char* kIdentifier = "com.brindlecove.uvy.desktop";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::atomic<int> next_child{0};

}  // namespace

ScratchHome::ScratchHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "uvy-program.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* sub : {"home", "data", "state", "config", "cache"}) {
    std::filesystem::create_directories(root_ / sub);
  }
  std::filesystem::create_directory(runtime_dir());
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
}

ScratchHome::~ScratchHome() {
  std::error_code ec;
  std::filesystem::permissions(data_home(), std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path ScratchHome::log_file() const {
  return root_ / "state" / kIdentifier / "logs" / "UVY.log";
}

std::filesystem::path ScratchHome::app_data_dir() const { return data_home() / kIdentifier; }

std::vector<std::string> ScratchHome::environment() const {
  const std::vector<std::pair<std::string, std::filesystem::path>> mine = {
      {"HOME", root_ / "home"},
      {"XDG_DATA_HOME", data_home()},
      {"XDG_STATE_HOME", root_ / "state"},
      {"XDG_CONFIG_HOME", root_ / "config"},
      {"XDG_CACHE_HOME", root_ / "cache"},
      {"XDG_RUNTIME_DIR", runtime_dir()},
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : mine) {
      if (text.starts_with(name + "=")) replaced = true;
    }
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : mine) env.push_back(name + "=" + value.string());
  return env;
}

std::string ScratchHome::log_text() const { return read_all(log_file()); }

Child Child::start(const ScratchHome& home, std::vector<std::string> argv, ChildOptions options) {
  const int n = next_child.fetch_add(1);
  auto out = home.root() / ("child-" + std::to_string(n) + ".out");
  auto err = home.root() / ("child-" + std::to_string(n) + ".err");
  std::vector<std::string> env = home.environment();
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> argv_ptrs;
  for (auto& arg : argv) argv_ptrs.push_back(arg.data());
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (const auto& entry : env) env_ptrs.push_back(const_cast<char*>(entry.c_str()));
  env_ptrs.push_back(nullptr);
  const std::string out_path = out.string();
  const std::string err_path = err.string();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the parent has threads.
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || null_fd < 0) _exit(126);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The parent's descriptors stay with the parent: a dev service's listening socket inherited
    // by the program would keep the port taken after that service stopped.
    close_range(3, ~0U, 0);
    if (options.without_root_overrides) {
      // Out of the bounding set, root's next program starts without them.
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  return Child(pid, std::move(out), std::move(err));
}

Child::~Child() {
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool Child::running() const {
  if (status_) return false;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  eventually(
      [&] {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return status_;
}

void Child::signal(int number) const {
  if (!status_) kill(pid_, number);
}

std::string Child::stdout_text() const { return read_all(out_); }
std::string Child::stderr_text() const { return read_all(err_); }

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace uvy::testing
