// The program at rest against the dev service, signed in: first on the simulated desktop with the
// looped working-hour scenario, then on the Linux desktop (a headless X server, logind,
// NetworkManager, notification daemon and sound server of its own, nothing happening). After a
// warm-up, a steady window: CPU time from /proc as a share of one core, and the peak resident
// memory. Goals: at most 0.2 % of a core and 30 MB.
//   bench_app [warm-up seconds = 20] [steady seconds = 60]
// It runs itself again inside that headless desktop, which has a keyring of its own. With
// UVY_BENCH_APP_LAUNCHER set, the program runs under that command (scripts/text-order runs it
// under callgrind); the figures are then the launcher's.

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/program_process.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace {

using namespace std::chrono_literals;

// utime + stime of a /proc stat line (fields 14 and 15, after the command in parentheses).
long long stat_ticks(const std::filesystem::path& stat_file, std::string* name = nullptr) {
  std::ifstream in(stat_file);
  std::string line;
  std::getline(in, line);
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return 0;
  if (name != nullptr) *name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

long long status_kb(pid_t pid, std::string_view key) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

struct ThreadTicks {
  std::string tid;
  std::string name;
  long long ticks = 0;
};

std::vector<ThreadTicks> thread_ticks(pid_t pid) {
  std::vector<ThreadTicks> threads;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    ThreadTicks t;
    t.tid = task.path().filename().string();
    t.ticks = stat_ticks(task.path() / "stat", &t.name);
    threads.push_back(std::move(t));
  }
  return threads;
}

struct Figures {
  double cpu_percent = 0;
  double peak_mb = 0;
};

// One program run: warm-up, then the steady window.
std::optional<Figures> measure(uvy::dev::DevService& dev, std::vector<std::string> argv,
                               int warm_up_s, int steady_s) {
  uvy::testing::ScratchHome home;
  auto sign_in = uvy::testing::Child::start(home, {UVY_SIGN_IN_TOOL, dev.base_url()});
  if (sign_in.wait_for(30s) != 0) {
    fmt::print(stderr, "bench_app: the sign-in failed: {}\n", sign_in.stderr_text());
    return std::nullopt;
  }
  const std::size_t batches_before = dev.requests("POST", "/v1/events").size();
  if (const char* launcher = std::getenv("UVY_BENCH_APP_LAUNCHER");
      launcher != nullptr && launcher[0] != '\0') {
    argv.insert(argv.begin(), launcher);
  }
  auto app = uvy::testing::Child::start(home, std::move(argv));
  const auto stat_file = std::filesystem::path(fmt::format("/proc/{}/stat", app.pid()));

  std::this_thread::sleep_for(std::chrono::seconds(warm_up_s));
  if (!app.running()) {
    fmt::print(stderr, "bench_app: the program ended: {}\n", app.stderr_text());
    return std::nullopt;
  }
  const auto before_threads = thread_ticks(app.pid());
  const long long before = stat_ticks(stat_file);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(steady_s));
  const long long after = stat_ticks(stat_file);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long long peak_kb = status_kb(app.pid(), "VmHWM:");
  const long long resident_kb = status_kb(app.pid(), "VmRSS:");
  auto after_threads = thread_ticks(app.pid());

  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double cpu_percent = static_cast<double>(after - before) * tick / seconds * 100.0;
  fmt::print("threads by CPU time in the steady window (ms):\n");
  for (auto& thread : after_threads) {
    for (const auto& earlier : before_threads) {
      if (earlier.tid == thread.tid) {
        thread.ticks -= earlier.ticks;
        break;
      }
    }
  }
  std::sort(after_threads.begin(), after_threads.end(),
            [](const auto& a, const auto& b) { return a.ticks > b.ticks; });
  for (const auto& thread : after_threads) {
    if (thread.ticks > 0) {
      fmt::print("  {:<16} {:.0f}\n", thread.name, static_cast<double>(thread.ticks) * tick * 1000);
    }
  }
  fmt::print("event batches at the dev service: {}\n",
             dev.requests("POST", "/v1/events").size() - batches_before);
  fmt::print("resident now: {:.1f} MB\n", static_cast<double>(resident_kb) / 1024.0);

  app.signal(SIGTERM);
  const auto code = app.wait_for(10s);
  if (code != 0) fmt::print(stderr, "bench_app: the program ended with {}\n", code.value_or(-1));
  return Figures{cpu_percent, static_cast<double>(peak_kb) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("UVY_DESKTOP_SCRATCH") == nullptr) {
    std::vector<std::string> args = {std::string(UVY_SOURCE_DIR) + "/tests/desktop/with_desktop.sh",
                                     std::filesystem::read_symlink("/proc/self/exe").string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> ptrs;
    for (auto& arg : args) ptrs.push_back(arg.data());
    ptrs.push_back(nullptr);
    execv(ptrs[0], ptrs.data());
    fmt::print(stderr, "bench_app: cannot run {}\n", args[0]);
    return 1;
  }
  const int warm_up_s = argc > 1 ? std::atoi(argv[1]) : 20;
  const int steady_s = argc > 2 ? std::atoi(argv[2]) : 60;

  uvy::dev::DevServiceOptions dev_options;
  dev_options.port = 8787;  // the program's base address is fixed at build time
  auto dev = uvy::dev::DevService::start(std::move(dev_options));
  if (!dev) {
    fmt::print(stderr, "bench_app: {}\n", dev.error());
    return 1;
  }
  fmt::print("simulated desktop:\n");
  const auto sim = measure(
      **dev,
      {UVY_DESKTOP_PROGRAM, "--sim-scenario",
       std::string(UVY_SOURCE_DIR) + "/platform/sim/scenarios/working-hour.json", "--sim-loop"},
      warm_up_s, steady_s);
  fmt::print("Linux desktop:\n");
  const auto real = measure(**dev, {UVY_DESKTOP_PROGRAM}, warm_up_s, steady_s);
  if (!sim || !real) return 1;
  fmt::print("figure idle_cpu_percent: {:.3f}\n", sim->cpu_percent);
  fmt::print("figure rss_mb: {:.1f}\n", sim->peak_mb);
  fmt::print("figure idle_cpu_percent_linux_desktop: {:.3f}\n", real->cpu_percent);
  fmt::print("figure rss_mb_linux_desktop: {:.1f}\n", real->peak_mb);
  return 0;
}
