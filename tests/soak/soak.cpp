// The whole program for a long while on the dev service and the simulated desktop, under faults:
// service restarts that keep accounts and events, bursts of 5xx, 401 and 413 answers, answers
// that stall past the time limits or never come, steps of the program's wall clock both ways
// (libfaketime), a pause with a quick resume, sign-outs and sign-ins as another account through
// the web bridge, and the desktop's sleep and wake in the looping scenario. Every event the
// outbox shows is noted with the account that owned the outbox then; at the end each is looked
// up at the service by its id: none lost, none twice, none under another account.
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
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sqlite/sqlite.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/program/program_process.hpp"
#include "tests/support/http_client.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/events.hpp"

namespace {

using namespace uvy;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::uint16_t kPort = 8787;
constexpr const char* kBaseUrl = "http://127.0.0.1:8787/";
constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
// The sign-in tool's account first; the switches go back and forth between these two.
constexpr const char* kAccounts[] = {"demo@uvy.test", "soak-other@uvy.test"};
// The longest retry delay of the upload loop is five minutes; a checkpoint minute on top.
constexpr auto kQuietLimit = 6min;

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
  std::optional<std::string> owner;
  std::vector<std::string> ids;
  std::set<std::string> pending;
};

std::optional<OutboxRows> read_outbox(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return std::nullopt;
  auto conn = sqlite::Connection::open(file, sqlite::kOpenReadWrite);
  if (!conn) return std::nullopt;
  (void)conn->set_busy_timeout(5000);
  // One read transaction, so that the owner and the rows are seen at one moment.
  auto tx = sqlite::Transaction::begin(*conn, "BEGIN");
  if (!tx) return std::nullopt;
  OutboxRows out;
  auto owner = conn->prepare("SELECT value FROM outbox_meta WHERE key = 'owner'");
  if (!owner) return std::nullopt;
  auto has_owner = owner->step();
  if (!has_owner) return std::nullopt;
  if (*has_owner) out.owner = owner->column_text(0);
  auto rows = conn->prepare("SELECT id, uploaded_at_ms IS NULL FROM outbox_events");
  if (!rows) return std::nullopt;
  while (true) {
    auto more = rows->step();
    if (!more) return std::nullopt;
    if (!*more) break;
    out.ids.emplace_back(rows->column_text(0));
    if (rows->column_int64(1) != 0) out.pending.insert(out.ids.back());
  }
  return out;
}

// Every event the outbox has shown, with the account that owned the outbox when it was first
// seen: only that account's events are ever stored in it, and a claim by another account
// empties it before the owner changes.
struct Made {
  std::map<std::string, std::string> account_of;
  // Pending when another account signed in, whose claim then deleted them.
  std::set<std::string> claimed_away;
  std::optional<OutboxRows> last;

  void note(const std::filesystem::path& file) {
    auto rows = read_outbox(file);
    if (!rows) return;
    for (const auto& id : rows->ids) {
      if (rows->owner && !account_of.contains(id)) account_of.emplace(id, *rows->owner);
    }
    last = std::move(rows);
  }
};

// Polls `ready` every half second (each poll may read the whole outbox) until it holds or the
// timeout passes.
template <class F>
bool poll_until(F ready, Clock::duration timeout) {
  const auto end = Clock::now() + timeout;
  while (!ready()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(500ms);
  }
  return true;
}

// The main window's page as a browser holds it after the ticket trade.
class Page {
 public:
  // The address printed last for the main window ("window main <url>"), once there is one.
  static std::optional<std::string> main_url(const testing::Child& app) {
    std::istringstream lines(app.stdout_text());
    std::optional<std::string> url;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("window main ")) url = line.substr(12);
    }
    return url;
  }

  bool open(const std::string& url) {
    const auto host_at = url.find("://");
    const auto path_at = url.find('/', host_at + 3);
    const auto code_at = url.find("#launch=");
    if (host_at == std::string::npos || path_at == std::string::npos ||
        code_at == std::string::npos) {
      return false;
    }
    host_ = url.substr(host_at + 3, path_at - host_at - 3);
    origin_ = url.substr(0, path_at);
    port_ = static_cast<std::uint16_t>(std::stoi(host_.substr(host_.rfind(':') + 1)));
    ticket_.clear();
    const auto traded = post("/__uvy/ticket", Json{{"launch", url.substr(code_at + 8)}}.dump());
    if (traded.status != 200) return false;
    ticket_ = Json::parse(traded.body).at("ticket").get<std::string>();
    used_url_ = url;
    return true;
  }

  // A command through the bridge; a page whose window was rebuilt opens its new address first.
  testing::HttpAnswer invoke(const testing::Child& app, const std::string& command,
                             const Json& args = Json::object()) {
    auto answer = post("/__uvy/invoke/" + command, args.dump());
    if (answer.status == 403 || answer.status == 0) {
      const auto url = main_url(app);
      if (url && *url != used_url_ && open(*url))
        answer = post("/__uvy/invoke/" + command, args.dump());
    }
    return answer;
  }

 private:
  testing::HttpAnswer post(const std::string& path, const std::string& body) {
    testing::HttpConnection connection(port_);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", host_}, {"Origin", origin_}, {"Content-Type", "application/json"}};
    if (!ticket_.empty()) headers.emplace_back("X-Uvy-Ticket", ticket_);
    if (!connection.send("POST", path, headers, body)) return {};
    return connection.read_answer(30s).value_or(testing::HttpAnswer{});
  }

  std::uint16_t port_ = 0;
  std::string host_;
  std::string origin_;
  std::string ticket_;
  std::string used_url_;
};

// The program's wall clock, as libfaketime reads it from this file ("+2h", "-30m", "+0").
void set_clock_offset(const std::filesystem::path& file, const std::string& offset) {
  const auto next = file.string() + ".next";
  std::ofstream(next) << offset << "\n";
  std::filesystem::rename(next, file);
}

// The faults, one at a time: the next comes 10 s after the last, once the program has met it.
enum class Fault {
  Restart,
  ClockForward,
  ServerErrors,
  RefusedBatches,
  ClockBack,
  SettingsStall,
  LostAnswer,
  PauseResume,
  EventsStall,
};

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::Restart:
      return "restart";
    case Fault::ClockForward:
      return "clock +2h";
    case Fault::ServerErrors:
      return "5xx";
    case Fault::RefusedBatches:
      return "401 and 413";
    case Fault::ClockBack:
      return "clock -30m";
    case Fault::SettingsStall:
      return "settings stall";
    case Fault::LostAnswer:
      return "lost answer";
    case Fault::PauseResume:
      return "pause and quick resume";
    case Fault::EventsStall:
      return "events stall";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::stod(argv[1]) : 2.0;
  const auto run_for = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::ratio<60>>(minutes));
  if (!std::filesystem::exists(kFaketime)) {
    fmt::print(stderr, "soak: {} is missing (scripts/bootstrap installs faketime)\n", kFaketime);
    return 1;
  }

  // The program meets most faults in an upload cycle, which runs about once a minute: the
  // short run gets to the first few.
  std::vector<Fault> faults = {Fault::Restart,      Fault::ClockBack,      Fault::PauseResume,
                               Fault::ClockForward, Fault::RefusedBatches, Fault::ServerErrors,
                               Fault::LostAnswer,   Fault::SettingsStall};
  // Past the batch's two-minute limit: too long for the short run.
  if (minutes >= 10) faults.push_back(Fault::EventsStall);
  // One switch in the middle of a short run, else one every five minutes.
  const auto switch_every = minutes < 10 ? run_for / 2 : Clock::duration(5min);

  auto auth = std::make_shared<dev::DevAuth>(runtime::system_wall_clock());
  auto events = std::make_shared<dev::DevEvents>(runtime::system_wall_clock());
  auto service = start_service(auth, events);
  if (!service) return 1;

  testing::ScratchHome home;
  const auto scenario = home.root() / "soak.json";
  std::ofstream(scenario) << kScenario;
  const auto clock_file = home.root() / "faketime";
  set_clock_offset(clock_file, "+0");
  testing::Child sign_in = testing::Child::start(home, {UVY_SIGN_IN_TOOL, kBaseUrl, kAccounts[0]});
  if (sign_in.wait_for(30s) != 0) {
    fmt::print(stderr, "soak: the sign-in failed: {}\n", sign_in.stderr_text());
    return 1;
  }
  testing::ChildOptions faked;
  // Only the wall clock steps; the file is read again at most once a second.
  faked.environment = {std::string("LD_PRELOAD=") + kFaketime,
                       "FAKETIME_TIMESTAMP_FILE=" + clock_file.string(),
                       "FAKETIME_CACHE_DURATION=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
  testing::Child app = testing::Child::start(
      home,
      {UVY_DESKTOP_PROGRAM, "--no-browser", "--sim-scenario", scenario.string(), "--sim-loop"},
      faked);
  const auto stop_app = [&] {
    app.signal(SIGTERM);
    (void)app.wait_for(10s);
  };

  Page page;
  std::optional<std::string> url;
  if (!testing::eventually([&] { return (url = Page::main_url(app)).has_value(); }, 30s) ||
      !page.open(*url)) {
    fmt::print(stderr, "soak: the main window's page did not open\n{}\n", app.stderr_text());
    stop_app();
    return 1;
  }

  const auto outbox_file = home.app_data_dir() / "outbox.sqlite3";
  Made made;
  const auto start = Clock::now();
  const std::int64_t start_ms = runtime::system_wall_clock()();
  const auto ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<std::uint64_t> rss_by_minute;
  std::map<std::string, int> faults_done;
  std::vector<dev::RecordedRequest> seen;  // of the services stopped so far
  auto next_fault = start + 10s;
  auto next_sample = start + 60s;
  auto next_note = start;
  auto next_switch = start + switch_every;
  std::size_t fault_index = 0;
  std::size_t account = 0;
  int switches = 0;
  int resumes_undone = 0;
  // Whether the program has met the last fault. The next one waits for that and then for a batch
  // answered in full: a fault that meets a program still backing off from the last one stretches
  // its retries towards five minutes, and the run's end would find it still waiting.
  std::function<bool()> met = [] { return true; };
  std::size_t answered_when_met = 0;
  Clock::time_point met_at;
  bool noted_met = true;
  bool recovered = true;

  const auto fail = [&](const std::string& why) {
    fmt::print(stderr, "soak: {}\n{}\n", why, app.stderr_text());
    stop_app();
    return 1;
  };

  while (Clock::now() - start < run_for) {
    std::this_thread::sleep_for(250ms);
    if (!app.running()) return fail("the program ended early");
    if (Clock::now() >= next_sample) {
      rss_by_minute.push_back(sample(app.pid()).rss_kib);
      next_sample += 60s;
    }
    if (Clock::now() >= next_note) {
      made.note(outbox_file);
      next_note = Clock::now() + 2s;
    }
    if (!met()) continue;
    if (!recovered) {
      if (!noted_met) {
        noted_met = true;
        answered_when_met = events->answered();
        met_at = Clock::now();
      }
      if (events->answered() <= answered_when_met) {
        if (Clock::now() - met_at < kQuietLimit) continue;
        fmt::print(stderr, "soak: no batch answered in full within {} s of the last fault\n",
                   std::chrono::duration_cast<std::chrono::seconds>(kQuietLimit).count());
      }
      recovered = true;
    }

    // Not in the run's last 40 s, which a switch would outlast.
    if (Clock::now() >= next_switch && Clock::now() - start < run_for - 40s) {
      next_switch += switch_every;
      // Sent first, so that little is left for the other account's claim to delete.
      poll_until(
          [&] {
            made.note(outbox_file);
            return made.last && made.last->pending.empty();
          },
          30s);
      const auto out = page.invoke(app, "sign_out");
      if (out.status != 200) return fail(fmt::format("sign_out answered {}", out.status));
      std::this_thread::sleep_for(3s);  // a spell signed out
      made.note(outbox_file);
      const std::set<std::string> left = made.last ? made.last->pending : std::set<std::string>{};
      account = 1 - account;
      const std::string email = kAccounts[account];
      const auto in = page.invoke(app, "sign_in_code",
                                  Json{{"email", email}, {"code", auth->issue_email_code(email)}});
      if (in.status != 200) {
        return fail(fmt::format("sign_in_code answered {}: {}", in.status, in.body));
      }
      const Json signed_in = Json::parse(in.body, nullptr, false);
      const std::string user_id =
          signed_in.is_object() ? signed_in.value("user_id", std::string()) : std::string();
      if (!poll_until(
              [&] {
                made.note(outbox_file);
                return made.last && made.last->owner == user_id;
              },
              30s)) {
        return fail("the other account's claim did not happen");
      }
      made.claimed_away.insert(left.begin(), left.end());
      ++switches;
      fmt::print(stderr,
                 "soak: signed in as {} ({}) at {} s, {} pending events of the last deleted\n",
                 email, user_id,
                 std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(),
                 left.size());
      continue;
    }

    if (Clock::now() < next_fault) continue;
    const Fault fault = faults[fault_index % faults.size()];
    // A 413 to a batch of one event drops it, as it should: the batch must hold two or more.
    if (fault == Fault::RefusedBatches && (!made.last || made.last->pending.size() < 2)) continue;
    ++fault_index;
    next_fault = Clock::now() + 10s;
    noted_met = false;
    // A clock step fails no request of its own.
    recovered = fault == Fault::ClockBack || fault == Fault::ClockForward;
    ++faults_done[fault_name(fault)];
    fmt::print(stderr, "soak: {} at {} s\n", fault_name(fault),
               std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    switch (fault) {
      case Fault::Restart: {
        auto requests = service->requests();
        seen.insert(seen.end(), requests.begin(), requests.end());
        service.reset();
        std::this_thread::sleep_for(3s);
        service = start_service(auth, events);
        if (!service) return fail("the dev service did not come back");
        met = [] { return true; };
        break;
      }
      case Fault::ClockForward:
      case Fault::ClockBack: {
        // Met once the program's requests carry the stepped time.
        const bool forward = fault == Fault::ClockForward;
        const std::size_t before = service->requests("GET", "/v1/me/settings").size();
        set_clock_offset(clock_file, forward ? "+2h" : "-30m");
        const std::int64_t offset_ms = forward ? 7200000 : -1800000;
        met = [&, before, offset_ms] {
          const auto pulls = service->requests("GET", "/v1/me/settings");
          const std::int64_t now_ms = runtime::system_wall_clock()();
          const auto from = static_cast<std::ptrdiff_t>(std::min(before, pulls.size()));
          return std::any_of(
              pulls.begin() + from, pulls.end(), [&](const dev::RecordedRequest& pull) {
                const auto sent = pull.header("x-client-time");
                return sent && std::abs(std::stoll(*sent) - now_ms - offset_ms) < 300000;
              });
        };
        break;
      }
      case Fault::ServerErrors:
        for (int i = 0; i < 3; ++i) events->enqueue_fault(dev::EventsFault::ServerError);
        met = [&] { return events->queued_faults() == 0; };
        break;
      case Fault::RefusedBatches: {
        // An access token the service no longer takes (the program refreshes and sends again),
        // then a batch too large (the program halves it): one cycle meets both.
        const std::size_t before = service->requests("POST", "/v1/events").size();
        service->enqueue("POST", "/v1/events",
                         dev::Answer::error(401, "unauthorized", "The token is unknown."));
        service->enqueue("POST", "/v1/events",
                         dev::Answer::error(413, "too_large", "The batch is too large."));
        met = [&, before] { return service->requests("POST", "/v1/events").size() > before + 1; };
        break;
      }
      case Fault::SettingsStall: {
        // Past the settings pull's 30 s limit.
        const std::size_t before = service->requests("GET", "/v1/me/settings").size();
        service->enqueue("GET", "/v1/me/settings",
                         dev::Answer::json(200, events->settings_json()).delayed(35s));
        met = [&, before] { return service->requests("GET", "/v1/me/settings").size() > before; };
        break;
      }
      case Fault::LostAnswer:
        events->enqueue_fault(dev::EventsFault::ApplyThenDrop);
        events->enqueue_fault(dev::EventsFault::CutAnswer);
        met = [&] { return events->queued_faults() == 0; };
        break;
      case Fault::PauseResume: {
        // A resume right after the service took the pause: the next settings pull still shows
        // that pause, and the program must keep tracking.
        const std::size_t patches = service->requests("PATCH", "/v1/me/settings").size();
        const auto pause = page.invoke(app, "tracking_pause", Json{{"forMs", 900000}});
        if (pause.status != 200) {
          return fail(fmt::format("tracking_pause answered {}", pause.status));
        }
        auto resumed_pulls = std::make_shared<std::optional<std::size_t>>();
        auto resumed_at = std::make_shared<Clock::time_point>();
        met = [&, patches, resumed_pulls, resumed_at] {
          const std::size_t pulls = service->requests("GET", "/v1/me/settings").size();
          if (!*resumed_pulls) {
            if (service->requests("PATCH", "/v1/me/settings").size() <= patches) return false;
            const auto resumed = page.invoke(app, "tracking_resume");
            *resumed_pulls = pulls;
            *resumed_at = Clock::now();
            fmt::print(stderr, "soak: resumed after the pause was pushed: {} {}\n", resumed.status,
                       resumed.body);
            return false;
          }
          // The cycle the resume woke has read the settings and had time to decide.
          if (pulls <= **resumed_pulls || Clock::now() - *resumed_at < 3s) return false;
          const auto status = page.invoke(app, "tracker_status");
          const Json answer = Json::parse(status.body, nullptr, false);
          if (!answer.is_object() || !answer.contains("tracker")) return false;
          if (answer["tracker"].value("state", "") != "tracking") {
            ++resumes_undone;
            fmt::print(stderr, "soak: the resume was undone: {}\n", status.body);
            (void)page.invoke(app, "tracking_resume");
          }
          return true;
        };
        break;
      }
      case Fault::EventsStall:
        // Past the batch's two-minute limit; the service has stored the batch all the same.
        events->set_stall(125s);
        events->enqueue_fault(dev::EventsFault::Stall);
        met = [&] { return events->queued_faults() == 0; };
        break;
    }
  }
  const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
  const ProcessSample last = sample(app.pid());

  // Quiet from here: no more faults; the outbox drains, then what it made is compared with what
  // arrived.
  const auto quiet_from = Clock::now();
  const bool drained = poll_until(
      [&] {
        made.note(outbox_file);
        return made.last && made.last->pending.empty() && !made.last->ids.empty();
      },
      kQuietLimit);
  const double drain_s = std::chrono::duration<double>(Clock::now() - quiet_from).count();
  std::string upload_status;
  if (!drained) {
    const auto status = page.invoke(app, "tracker_status");
    upload_status = fmt::format("{} {}", status.status, status.body);
  }
  app.signal(SIGTERM);
  const auto exit_code = app.wait_for(10s);
  made.note(outbox_file);
  if (!made.last) {
    fmt::print(stderr, "soak: the outbox can't be read\n");
    return 1;
  }

  const auto stored = events->stored();
  std::map<std::string, std::size_t> received;
  std::size_t wrong_account = 0;
  std::size_t unknown = 0;
  for (const auto& event : stored) {
    ++received[event.id];
    const auto it = made.account_of.find(event.id);
    if (it == made.account_of.end()) {
      ++unknown;
    } else if (it->second != event.user_id) {
      ++wrong_account;
    }
  }
  // The spans open at the stop signal are stored then and go at the next start: not lost.
  const std::set<std::string>& kept = made.last->pending;
  std::size_t lost = 0;
  for (const auto& [id, owner] : made.account_of) {
    if (!received.contains(id) && !kept.contains(id) && !made.claimed_away.contains(id)) ++lost;
  }
  // Dropped by the program, as it should, when the service refused a batch of that one event.
  const std::size_t too_large = std::min(
      lost, testing::count_of(home.log_text(), "an event too large for the server was dropped"));
  lost -= too_large;
  std::size_t duplicates = 0;
  for (const auto& [id, count] : received) duplicates += count - 1;
  std::size_t claimed_away = 0;
  for (const auto& id : made.claimed_away) claimed_away += received.contains(id) ? 0 : 1;

  std::string fault_list;
  for (const auto& [name, count] : faults_done) fault_list += fmt::format(", {}x {}", count, name);
  fmt::print("soak: {:.1f} min, {} account switches{}\n", elapsed_s / 60, switches, fault_list);
  std::string rss_list;
  for (const auto rss : rss_by_minute) rss_list += fmt::format(" {}", rss);
  fmt::print("soak: rss by minute (KiB):{}\n", rss_list);
  fmt::print("soak: batches that reached the service: {}\n", events->batches());
  fmt::print("soak: drained {:.0f} s after the faults ended\n", drain_s);
  fmt::print("figure soak events made: {}\n", made.account_of.size());
  fmt::print("figure soak events received: {}\n", stored.size());
  fmt::print("figure soak events kept for the next start: {}\n", kept.size());
  fmt::print("figure soak events deleted at another account's sign-in: {}\n", claimed_away);
  fmt::print("figure soak events dropped as too large: {}\n", too_large);
  fmt::print("figure soak lost events: {}\n", lost);
  fmt::print("figure soak duplicate events: {}\n", duplicates);
  fmt::print("figure soak events not made here: {}\n", unknown);
  fmt::print("figure soak wrong-account events: {}\n", wrong_account);
  fmt::print("figure soak resumes undone by the service's pause: {}\n", resumes_undone);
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
    fmt::print(stderr, "soak: events still pending {} s after the last fault; the status: {}\n",
               std::chrono::duration_cast<std::chrono::seconds>(kQuietLimit).count(),
               upload_status);
    auto requests = service->requests();
    seen.insert(seen.end(), requests.begin(), requests.end());
    for (const auto& request : seen) {
      const auto sent = request.header("x-client-time");
      // On the program's own clock, which the clock faults step.
      fmt::print(stderr, "soak: request {:>8} {} {}\n",
                 sent ? std::to_string(std::stoll(*sent) - start_ms) : "-", request.method,
                 request.path);
    }
    ok = false;
  }
  if (exit_code != 0) {
    fmt::print(stderr, "soak: the program ended with {}\n", exit_code.value_or(-1));
    ok = false;
  }
  if (lost != 0 || duplicates != 0 || unknown != 0 || wrong_account != 0 || resumes_undone != 0) {
    ok = false;
  }
  if (ok) {
    std::filesystem::remove_all(home.root());
  } else {
    fmt::print(stderr, "soak: log in {}\n", home.log_file().string());
  }
  std::fflush(stdout);
  // The service's threads are still running; end as the program tests do.
  std::_Exit(ok ? 0 : 1);
}
