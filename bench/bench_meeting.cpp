// 100,000 caption lines queued into the meeting store and drained to the dev service by the
// upload pass, against a bare loop that inserts the same rows with a prepared statement and POSTs
// the same bodies with libcurl, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/meeting/meeting_queue.hpp"
#include "app/meeting/meeting_upload.hpp"
#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/meetings.hpp"

namespace {

using namespace uvy;
using namespace uvy::app;

constexpr int kLines = 100000;
constexpr int kLinesPerOp = 100;
constexpr int kIterations = 3;
constexpr const char* kMeeting = "0190a4c2-0000-7000-8000-00000000000a";

void fail(const std::string& what) {
  fmt::print(stderr, "bench_meeting: {}\n", what);
  std::exit(1);
}

std::string line_id(int n) { return fmt::format("0190a4c2-1111-7000-8000-{:012x}", n); }

std::string line_body(int n) {
  return fmt::format(
      R"({{"id":"{}","t_ms":{},"speaker":"Ann","text":"we could move the review to thursday, line {}"}})",
      line_id(n), 1700000000000 + n * 1500, n);
}

const std::vector<MeetingOp>& ops() {
  static const std::vector<MeetingOp> all = [] {
    std::vector<MeetingOp> out;
    for (int first = 0; first < kLines; first += kLinesPerOp) {
      MeetingOp::Lines lines{kMeeting, {}};
      for (int n = first; n < first + kLinesPerOp; ++n) {
        lines.lines.push_back({line_id(n), line_body(n)});
      }
      out.push_back({std::move(lines)});
    }
    return out;
  }();
  return all;
}

// The bodies the upload sends: 500 lines each, the batch it reads at a time.
const std::vector<std::string>& post_bodies() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int first = 0; first < kLines; first += static_cast<int>(kMeetingBatchRows)) {
      std::string body = R"({"lines":[)";
      for (int n = first; n < first + kMeetingBatchRows && n < kLines; ++n) {
        if (n > first) body += ',';
        body += line_body(n);
      }
      body += "]}";
      out.push_back(std::move(body));
    }
    return out;
  }();
  return all;
}

std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             fmt::format("uvy-bench-meeting-{}-{}", getpid(), name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

MeetingStore open_store(const std::filesystem::path& dir) {
  auto conn = sqlite::Connection::open(dir / kMeetingsFileName,
                                       sqlite::kOpenReadWrite | sqlite::kOpenCreate);
  if (!conn || !conn->exec("PRAGMA journal_mode = WAL")) fail("open");
  auto store = meeting_store_open(std::move(*conn));
  if (!store) fail(meeting_store_error_display(store.error()));
  return std::move(*store);
}

class NullSink final : public host::EventSink {
 public:
  bool emit_all(std::string_view, const json::Value&) override { return true; }
  bool emit_to(std::string_view, std::string_view, const json::Value&) override { return true; }
};

class FixedTokens final : public host::SessionTokenSource {
 public:
  explicit FixedTokens(AccessGrant grant) : grant_(std::move(grant)) {}
  boost::asio::awaitable<std::optional<AccessGrant>> fresh_access_token() override {
    co_return grant_;
  }
  boost::asio::awaitable<bool> refresh_rejected_token(std::string) override { co_return false; }

 private:
  AccessGrant grant_;
};

// The service side both runs talk to, with a fresh meeting store per run so that each does the
// same work there.
struct Service {
  Service() {
    auto started = dev::DevService::start();
    if (!started) fail(started.error());
    service = std::move(*started);
    session = service->auth().sign_in("bench@example.com");
  }
  void reset() {
    service->clear_requests();
    meetings = dev::install_meeting_handlers(*service);
    // The meeting itself, so the lines are taken.
    CURL* curl = curl_easy_init();
    put_meeting(curl);
    curl_easy_cleanup(curl);
  }
  void put_meeting(CURL* curl) {
    const std::string url = service->url(std::string("/v1/meetings/") + kMeeting);
    curl_slist* headers = auth_headers();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(curl) != CURLE_OK) fail("put meeting");
    curl_slist_free_all(headers);
  }
  curl_slist* auth_headers() const {
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("authorization: Bearer " + session.access_token).c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
    return headers;
  }
  static std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
  }

  std::unique_ptr<dev::DevService> service;
  std::shared_ptr<dev::DevMeetings> meetings;
  dev::DevSession session;
};

std::size_t lines_on_service(const Service& s) {
  const auto meeting = s.meetings->meeting(kMeeting);
  return meeting ? meeting->lines.size() : 0;
}

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::map<std::string, double>& ratios() {
  static std::map<std::string, double> all;
  return all;
}

void BM_queue_and_drain_vs_bare(benchmark::State& state) {
  Service service;
  runtime::Runtime runtime;
  NullSink sink;
  auto api = AppApiClient::create({.base_url = service.service->base_url(),
                                   .app_version = "3.1.0",
                                   .token_source = std::make_shared<FixedTokens>(AccessGrant{
                                       service.session.access_token, service.session.user_id, 1})});
  if (!api) fail("api client");
  (void)ops();
  (void)post_bodies();

  auto ours = [&] {
    const auto dir = fresh_dir("ours");
    auto [sender, receiver] = runtime::channel<CaptionsMessage>();
    MeetingCapture capture(std::move(sender), MeetingWatch{}, open_store(dir));
    meeting_account_changed(capture, service.session.user_id);
    const auto start = Clock::now();
    for (const MeetingOp& op : ops()) {
      if (!meeting_queue(capture, op)) fail("queue");
    }
    const auto end = *runtime.block_on(meeting_upload_pass(sink, **api, capture));
    const std::chrono::duration<double> took = Clock::now() - start;
    if (end != MeetingPassEnd::Idle || lines_on_service(service) != kLines) fail("drain");
    std::filesystem::remove_all(dir);
    return took.count();
  };

  auto bare = [&] {
    const auto dir = fresh_dir("bare");
    MeetingStore store = open_store(dir);
    sqlite3* db = store.conn().handle();
    sqlite3_exec(db, "INSERT INTO meta (key, value) VALUES ('owner', 'bench')", nullptr, nullptr,
                 nullptr);
    const std::string& user = service.session.user_id;
    CURL* curl = curl_easy_init();
    curl_slist* headers = service.auth_headers();
    const std::string url =
        service.service->url(std::string("/v1/meetings/") + kMeeting + "/lines");
    const auto start = Clock::now();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kMeetingQueueLine.data(), static_cast<int>(kMeetingQueueLine.size()),
                       &insert, nullptr);
    for (const MeetingOp& op : ops()) {
      sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
      for (const LineIn& line : std::get<MeetingOp::Lines>(op.value).lines) {
        sqlite3_bind_text(insert, 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, kMeeting, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, line.id.data(), static_cast<int>(line.id.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, line.body.data(), static_cast<int>(line.body.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) fail("bare insert");
        sqlite3_reset(insert);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Service::discard);
    for (const std::string& body : post_bodies()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK) fail("bare post");
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) fail("bare post status");
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (lines_on_service(service) != kLines) fail("bare drain");
    std::filesystem::remove_all(dir);
    return took.count();
  };

  // Ours and the baseline take turns, so load from other processes falls on both alike.
  std::vector<double> ours_s;
  std::vector<double> bare_s;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      state.PauseTiming();
      service.reset();
      state.ResumeTiming();
      (run_ours ? ours_s : bare_s).push_back(run_ours ? ours() : bare());
    }
    ours_first = !ours_first;
  }
  const double a = median(ours_s);
  const double b = median(bare_s);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["bare_ms"] = b * 1e3;
  if (b > 0) ratios()["meeting_queue and upload of 100000 lines vs bare insert and POST"] = a / b;
  state.SetItemsProcessed(state.iterations() * kLines * 2);
}

BENCHMARK(BM_queue_and_drain_vs_bare)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::fflush(stdout);
  for (const auto& [what, ratio] : ratios()) fmt::print("ratio {}: {:.3f}\n", what, ratio);
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
