// The upload cycle draining 100,000 pending events to the dev service on loopback, against a bare
// libcurl loop POSTing the same batch bodies, built beforehand, to the same service in the same
// run. Rounds take turns; the ratio is taken between the medians.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/upload/upload.hpp"
#include "app/upload/upload_wire.hpp"
#include "core/events/event_json.hpp"
#include "core/outbox/outbox_upload.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/events.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using namespace uvy;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 100000;
constexpr int kRounds = 3;

// A fixed grant: the bench measures the upload, not the session.
class FixedTokens final : public host::SessionTokenSource {
 public:
  explicit FixedTokens(host::AccessGrant grant) : grant_(std::move(grant)) {}
  boost::asio::awaitable<std::optional<host::AccessGrant>> fresh_access_token() override {
    co_return grant_;
  }
  boost::asio::awaitable<bool> refresh_rejected_token(std::string) override { co_return false; }

 private:
  host::AccessGrant grant_;
};

struct Bench {
  Bench() {
    auto started = dev::DevService::start();
    if (!started) {
      fmt::print(stderr, "dev service: {}\n", started.error());
      std::exit(1);
    }
    service = std::move(*started);
    dev::install_event_handlers(*service);
    const dev::DevSession session = service->auth().sign_in("bench@example.test");
    grant = host::AccessGrant{session.access_token, session.user_id, 1};
    auto client = app::AppApiClient::create({.base_url = service->base_url(),
                                             .app_version = "1.0.0",
                                             .token_source = std::make_shared<FixedTokens>(grant)});
    if (!client) std::exit(1);
    api = std::move(*client);
    dir = std::filesystem::temp_directory_path() / fmt::format("uvy-bench-upload-{}", getpid());
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  // A fresh outbox holding kEvents pending events with new ids.
  app::SharedOutbox fill(const std::string& name) {
    const auto path = dir / name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    auto opened = outbox_open(path);
    if (!opened) std::exit(1);
    auto outbox = std::make_shared<runtime::Guarded<Outbox>>(std::move(*opened));
    auto locked = outbox->lock();
    Outbox& store = **locked;
    store.conn.exec("INSERT INTO outbox_meta (key, value) VALUES ('owner', '" + grant.user_id +
                    "')");
    std::vector<ActivityEvent> batch;
    for (int i = 0; i < kEvents; ++i) {
      const std::int64_t start = 1700000000000 + std::int64_t{i} * 5000;
      switch (i % 3) {
        case 0:
          batch.push_back(
              {DesktopWindowData{"editor", {"plan", "review"}, "example.com", 1}, start, 5000});
          break;
        case 1:
          batch.push_back({DesktopAfkData{AfkStatus::Active}, start, 5000});
          break;
        default:
          batch.push_back({DesktopCallData{"zoom.us", true, false}, start, 5000});
      }
      if (batch.size() == 500) {
        if (!outbox_append(store, grant.user_id, batch)) std::exit(1);
        batch.clear();
      }
    }
    return outbox;
  }

  // The bodies the cycle would send for an outbox, read without sending.
  std::vector<std::string> bodies(const app::SharedOutbox& outbox) {
    auto locked = outbox->lock();
    auto rows = outbox_read_pending((*locked)->conn, kEvents);
    if (!rows) std::exit(1);
    std::vector<std::string> out;
    std::vector<std::string> texts;
    for (const PendingEvent& row : *rows) {
      std::string text;
      write_upload_event_json(
          UploadEvent{row.id, format_rfc3339_ms(row.started_at_ms), row.duration_ms,
                      *outbox_decode_row(row.source, row.data)},
          text);
      texts.push_back(std::move(text));
      if (texts.size() == 500) {
        out.push_back(app::event_batch_body(texts));
        texts.clear();
      }
    }
    if (!texts.empty()) out.push_back(app::event_batch_body(texts));
    return out;
  }

  std::unique_ptr<dev::DevService> service;
  host::AccessGrant grant;
  std::shared_ptr<app::AppApiClient> api;
  std::filesystem::path dir;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double& ratio() {
  static double value = 0;
  return value;
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_upload_drain_vs_bare_curl(benchmark::State& state) {
  Bench bench;
  runtime::Runtime runtime;
  // No tracker: the pause question fails at once.
  app::TrackerSender sender = runtime::channel<app::TrackerMessage>().first;

  CURL* easy = curl_easy_init();
  const std::string url = bench.service->url("/v1/events");
  const std::string auth = "authorization: Bearer " + bench.grant.access_token;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "content-type: application/json");
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);

  bool any_failed = false;
  auto failed = [&](const char* why) {
    any_failed = true;
    state.SkipWithError(why);
  };
  std::vector<double> ours_s;
  std::vector<double> bare_s;
  bool ours_first = true;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const app::SharedOutbox outbox = bench.fill(fmt::format("ours-{}", round));
    const std::vector<std::string> bodies = bench.bodies(bench.fill(fmt::format("bare-{}", round)));
    ++round;
    app::UploadContext context;
    context.api = bench.api;
    context.outbox = outbox;
    context.tracker = sender;
    context.status = app::make_upload_status();
    context.sleeper = runtime.sleeper();
    state.ResumeTiming();

    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      const auto start = Clock::now();
      if (run_ours) {
        app::UploadState upload;
        auto outcome = runtime.block_on(app::upload_cycle(context, upload));
        if (!outcome || outcome->error) failed("the cycle failed");
      } else {
        for (const std::string& body : bodies) {
          answer.clear();
          curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
          long status = 0;
          if (curl_easy_perform(easy) != CURLE_OK ||
              curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
              status != 200) {
            failed("a request failed");
            break;
          }
        }
      }
      const std::chrono::duration<double> took = Clock::now() - start;
      (run_ours ? ours_s : bare_s).push_back(took.count());
    }
    ours_first = !ours_first;
    state.PauseTiming();
    {
      auto locked = outbox->lock();
      auto left = outbox_read_pending((*locked)->conn, 1);
      if (!left || !left->empty()) failed("events left pending");
    }
    bench.service->clear_requests();
    state.ResumeTiming();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  const double a = median(ours_s);
  const double b = median(bare_s);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["bare_ms"] = b * 1e3;
  // A round that failed part-way took less time than a whole drain: its ratio would flatter us.
  if (b > 0 && !any_failed) ratio() = a / b;
}

BENCHMARK(BM_upload_drain_vs_bare_curl)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::fflush(stdout);
  if (ratio() > 0) {
    fmt::print("ratio upload_cycle drain of 100000 events vs bare curl POST loop: {:.3f}\n",
               ratio());
  }
  benchmark::Shutdown();
  return 0;
}
