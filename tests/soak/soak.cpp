// The whole program for a long while on the dev service and the simulated desktop, under faults:
// service restarts that keep accounts and events, bursts of 5xx, 401 and 413 answers, answers
// that stall past the time limits or never come, and the desktop's sleep and wake in the looping
// scenario. At the end every event the outbox holds is looked up at the service by its id.
//   uvy_soak MINUTES
// Run on a private keyring (tests/keyring/with_keyring.sh) and, as scripts/soak does, in a network
// namespace of its own, since the program's service address (port 8787) is fixed at build time.
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sqlite/sqlite.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/program/program_process.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/events.hpp"

namespace {

using namespace uvy;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 8787;
constexpr const char* kBaseUrl = "http://127.0.0.1:8787/";

// A working minute: switches between applications and pages, idle spells, a lock and a sleep.
constexpr const char* kScenario = R"({
  "name": "soak minute",
  "steps": [
    {"at_ms": 0, "do": "launch", "pid": 701, "name": "Mail", "bundle_id": "com.apple.mail"},
    {"at_ms": 0, "do": "launch", "pid": 702, "name": "Safari", "bundle_id": "com.apple.Safari"},
    {"at_ms": 0, "do": "launch", "pid": 703, "name": "Code", "bundle_id": "com.microsoft.VSCode"},
    {"at_ms": 0, "do": "idle", "seconds": 0},
    {"at_ms": 0, "do": "front", "pid": 701, "title": "Inbox - 3 messages"},
    {"at_ms": 5000, "do": "front", "pid": 702, "title": "Budget - docs.example.com"},
    {"at_ms": 10000, "do": "title", "pid": 702, "title": "Plans - https://wiki.example.org/x"},
    {"at_ms": 15000, "do": "front", "pid": 703, "title": "soak.cpp - desktop"},
    {"at_ms": 20000, "do": "input"},
    {"at_ms": 25000, "do": "front", "pid": 701, "title": "Re: soak"},
    {"at_ms": 30000, "do": "lock"},
    {"at_ms": 35000, "do": "unlock"},
    {"at_ms": 35000, "do": "input"},
    {"at_ms": 40000, "do": "front", "pid": 702, "title": "News - news.example.net"},
    {"at_ms": 45000, "do": "sleep"},
    {"at_ms": 50000, "do": "wake"},
    {"at_ms": 50000, "do": "input"},
    {"at_ms": 55000, "do": "front", "pid": 703, "title": "notes.md - desktop"},
    {"at_ms": 60000, "do": "input"}
  ]
})";

std::unique_ptr<dev::DevService> start_service(const std::shared_ptr<dev::DevAuth>& auth,
                                               const std::shared_ptr<dev::DevEvents>& events) {
  // The port of the service just stopped may take a moment to come free.
  std::string error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    dev::DevServiceOptions options;
    options.port = kPort;
    options.auth = auth;
    auto service = dev::DevService::start(std::move(options));
    if (service) {
      dev::install_event_handlers(**service, events);
      return std::move(*service);
    }
    error = service.error();
    std::this_thread::sleep_for(100ms);
  }
  fmt::print(stderr, "soak: the dev service did not start on port {}: {}\n", kPort, error);
  return nullptr;
}

struct ProcessSample {
  std::uint64_t rss_kib = 0;
  std::uint64_t cpu_ticks = 0;
};

ProcessSample sample(pid_t pid) {
  ProcessSample out;
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) out.rss_kib = std::stoull(line.substr(6));
  }
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold blanks, start after its ")".
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values((std::istream_iterator<std::string>(fields)),
                                  std::istream_iterator<std::string>());
  if (values.size() > 12) out.cpu_ticks = std::stoull(values[11]) + std::stoull(values[12]);
  return out;
}

struct OutboxRows {
  std::vector<std::string> ids;
  std::set<std::string> pending;
};

std::optional<OutboxRows> read_outbox(const std::filesystem::path& file) {
  auto conn = sqlite::Connection::open(file, sqlite::kOpenReadWrite);
  if (!conn) return std::nullopt;
  (void)conn->set_busy_timeout(5000);
  auto rows = conn->prepare("SELECT id, uploaded_at_ms IS NULL FROM outbox_events");
  if (!rows) return std::nullopt;
  OutboxRows out;
  while (true) {
    auto more = rows->step();
    if (!more) return std::nullopt;
    if (!*more) break;
    out.ids.emplace_back(rows->column_text(0));
    if (rows->column_int64(1) != 0) out.pending.insert(out.ids.back());
  }
  return out;
}

// The faults, one every 20 s in turn.
enum class Fault { Restart, ServerErrors, Unauthorized, TooLarge, Stall, LostAnswer };
constexpr Fault kFaults[] = {Fault::Restart,  Fault::ServerErrors, Fault::Unauthorized,
                             Fault::TooLarge, Fault::Stall,        Fault::LostAnswer};

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::Restart:
      return "restart";
    case Fault::ServerErrors:
      return "5xx";
    case Fault::Unauthorized:
      return "401";
    case Fault::TooLarge:
      return "413";
    case Fault::Stall:
      return "stall";
    case Fault::LostAnswer:
      return "lost answer";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::stod(argv[1]) : 2.0;
  const auto run_for = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::ratio<60>>(minutes));

  auto auth = std::make_shared<dev::DevAuth>(runtime::system_wall_clock());
  auto events = std::make_shared<dev::DevEvents>(runtime::system_wall_clock());
  auto service = start_service(auth, events);
  if (!service) return 1;

  testing::ScratchHome home;
  const auto scenario = home.root() / "soak.json";
  std::ofstream(scenario) << kScenario;
  testing::Child sign_in = testing::Child::start(home, {UVY_SIGN_IN_TOOL, kBaseUrl});
  if (sign_in.wait_for(30s) != 0) {
    fmt::print(stderr, "soak: the sign-in failed: {}\n", sign_in.stderr_text());
    return 1;
  }
  testing::Child app = testing::Child::start(
      home, {UVY_DESKTOP_PROGRAM, "--sim-scenario", scenario.string(), "--sim-loop"});

  const auto start = Clock::now();
  const auto ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<std::uint64_t> rss_by_minute;
  std::map<std::string, int> faults_done;
  auto next_fault = start + 20s;
  auto next_sample = start + 60s;
  std::size_t fault_index = 0;
  while (Clock::now() - start < run_for) {
    std::this_thread::sleep_for(250ms);
    if (!app.running()) {
      fmt::print(stderr, "soak: the program ended early\n{}\n", app.stderr_text());
      return 1;
    }
    if (Clock::now() >= next_sample) {
      rss_by_minute.push_back(sample(app.pid()).rss_kib);
      next_sample += 60s;
    }
    if (Clock::now() < next_fault) continue;
    next_fault += 20s;
    const Fault fault = kFaults[fault_index++ % std::size(kFaults)];
    ++faults_done[fault_name(fault)];
    switch (fault) {
      case Fault::Restart:
        service.reset();
        std::this_thread::sleep_for(3s);
        service = start_service(auth, events);
        if (!service) {
          app.signal(SIGTERM);
          (void)app.wait_for(10s);
          return 1;
        }
        break;
      case Fault::ServerErrors:
        for (int i = 0; i < 4; ++i) events->enqueue_fault(dev::EventsFault::ServerError);
        break;
      case Fault::Unauthorized:
        // An access token the service no longer takes: the program refreshes and sends again.
        service->enqueue("POST", "/v1/events",
                         dev::Answer::error(401, "unauthorized", "The token is unknown."));
        break;
      case Fault::TooLarge:
        service->enqueue("POST", "/v1/events",
                         dev::Answer::error(413, "too_large", "The batch is too large."));
        break;
      case Fault::Stall:
        // Past the client's time limit for one exchange.
        events->set_stall(45s);
        events->enqueue_fault(dev::EventsFault::Stall);
        break;
      case Fault::LostAnswer:
        events->enqueue_fault(dev::EventsFault::ApplyThenDrop);
        events->enqueue_fault(dev::EventsFault::CutAnswer);
        break;
    }
  }
  const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
  const ProcessSample last = sample(app.pid());

  // Quiet from here: the outbox drains, then what it made is compared with what arrived.
  const auto outbox_file = home.app_data_dir() / "outbox.sqlite3";
  std::optional<OutboxRows> rows;
  const bool drained = testing::eventually(
      [&] {
        rows = read_outbox(outbox_file);
        return rows && rows->pending.empty() && !rows->ids.empty();
      },
      180s);
  app.signal(SIGTERM);
  const auto exit_code = app.wait_for(10s);
  rows = read_outbox(outbox_file);
  if (!rows) {
    fmt::print(stderr, "soak: the outbox can't be read\n");
    return 1;
  }

  const auto stored = events->stored();
  std::map<std::string, std::size_t> received;
  std::set<std::string> accounts;
  for (const auto& event : stored) {
    ++received[event.id];
    accounts.insert(event.user_id);
  }
  // The spans open at the stop signal are stored then and go at the next start: not lost.
  std::size_t lost = 0;
  for (const auto& id : rows->ids) {
    if (!received.contains(id) && !rows->pending.contains(id)) ++lost;
  }
  std::size_t duplicates = 0;
  for (const auto& [id, count] : received) duplicates += count - 1;
  const std::set<std::string> made(rows->ids.begin(), rows->ids.end());
  std::size_t unknown = 0;
  for (const auto& [id, count] : received) {
    if (!made.contains(id)) ++unknown;
  }
  // One account signed in for the whole run.
  const std::size_t wrong_account = accounts.size() > 1 ? accounts.size() - 1 : 0;

  std::string fault_list;
  for (const auto& [name, count] : faults_done) fault_list += fmt::format(" {}x{}", count, name);
  fmt::print("soak: {:.1f} min, faults:{}\n", elapsed_s / 60, fault_list);
  std::string rss_list;
  for (const auto rss : rss_by_minute) rss_list += fmt::format(" {}", rss);
  fmt::print("soak: rss by minute (KiB):{}\n", rss_list);
  fmt::print("soak: batches that reached the service: {}\n", events->batches());
  fmt::print("figure soak events made: {}\n", rows->ids.size());
  fmt::print("figure soak events received: {}\n", stored.size());
  fmt::print("figure soak events kept for the next start: {}\n", rows->pending.size());
  fmt::print("figure soak lost events: {}\n", lost);
  fmt::print("figure soak duplicate events: {}\n", duplicates);
  fmt::print("figure soak events not made here: {}\n", unknown);
  fmt::print("figure soak wrong-account events: {}\n", wrong_account);
  const std::uint64_t peak = std::max(
      last.rss_kib,
      rss_by_minute.empty() ? 0 : *std::max_element(rss_by_minute.begin(), rss_by_minute.end()));
  fmt::print("figure soak peak rss KiB: {}\n", peak);
  fmt::print("figure soak final rss KiB: {}\n", last.rss_kib);
  fmt::print("figure soak cpu share %: {:.2f}\n",
             100.0 * static_cast<double>(last.cpu_ticks) / ticks_per_second / elapsed_s);
  // After five minutes of warm-up, the last ten minutes against the first ten.
  if (rss_by_minute.size() >= 25) {
    auto mean = [](auto first, auto last) {
      double sum = 0;
      for (auto it = first; it != last; ++it) sum += static_cast<double>(*it);
      return sum / static_cast<double>(last - first);
    };
    const double early = mean(rss_by_minute.begin() + 5, rss_by_minute.begin() + 15);
    const double late = mean(rss_by_minute.end() - 10, rss_by_minute.end());
    fmt::print("figure soak rss last ten minutes against first ten after warm-up %: {:.2f}\n",
               100.0 * (late - early) / early);
  }

  bool ok = true;
  if (!drained) {
    fmt::print(stderr, "soak: events still pending after three quiet minutes\n");
    ok = false;
  }
  if (exit_code != 0) {
    fmt::print(stderr, "soak: the program ended with {}\n", exit_code.value_or(-1));
    ok = false;
  }
  if (lost != 0 || duplicates != 0 || unknown != 0 || wrong_account != 0) ok = false;
  if (ok) {
    std::filesystem::remove_all(home.root());
  } else {
    fmt::print(stderr, "soak: log in {}\n", home.log_file().string());
  }
  std::fflush(stdout);
  // The service's threads are still running; end as the program tests do.
  std::_Exit(ok ? 0 : 1);
}
