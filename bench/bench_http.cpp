// send_api_request against a bare libcurl easy-handle loop: sequential body-less requests to the
// dev service on loopback, in rounds that take turns in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/net/service_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace {

namespace asio = boost::asio;
constexpr int kRounds = 20;
constexpr int kRoundRequests = 200;

uvy::dev::DevService& service() {
  static std::unique_ptr<uvy::dev::DevService> running = [] {
    auto started = uvy::dev::DevService::start({.default_handlers = false});
    if (!started) {
      fmt::print(stderr, "dev service: {}\n", started.error());
      std::exit(1);
    }
    (*started)->route("GET", "/v1/ping", [](const uvy::dev::RecordedRequest&) {
      return uvy::dev::Answer::json(200, R"({"ok":true})");
    });
    return std::move(*started);
  }();
  return *running;
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double& ratio() {
  static double value = 0;
  return value;
}

// Ours and the bare loop take turns within one benchmark, each round a run of requests, so load
// from other processes falls on both alike; the ratio is taken between the medians of the
// rounds.
void BM_send_api_request_vs_curl_easy(benchmark::State& state) {
  uvy::runtime::Runtime runtime;
  auto http =
      uvy::host::ServiceHttp::create({.base_url = service().base_url(), .app_version = "1.0.0"});
  if (!http) {
    state.SkipWithError("no client");
    return;
  }
  const std::string url = (*http)->join("/v1/ping");
  auto loop = [&]() -> asio::awaitable<int> {
    int failures = 0;
    for (int i = 0; i < kRoundRequests; ++i) {
      uvy::host::ApiRequest request;
      request.url = url;
      auto answer = co_await uvy::host::send_api_request(**http, std::move(request));
      if (!answer || answer->status != 200) ++failures;
    }
    co_return failures;
  };

  CURL* easy = curl_easy_init();
  const std::string bare_url = service().url("/v1/ping");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, bare_url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "UVY-desktop/1.0.0");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  auto bare = [&] {
    for (int i = 0; i < kRoundRequests; ++i) {
      body.clear();
      long status = 0;
      if (curl_easy_perform(easy) != CURLE_OK ||
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        return false;
      }
    }
    return true;
  };

  std::vector<double> ours_s;
  std::vector<double> bare_s;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      const auto start = Clock::now();
      bool ok = true;
      if (run_ours) {
        auto failures = runtime.block_on(loop());
        ok = failures && *failures == 0;
      } else {
        ok = bare();
      }
      const std::chrono::duration<double> took = Clock::now() - start;
      if (!ok) state.SkipWithError("a request failed");
      (run_ours ? ours_s : bare_s).push_back(took.count());
    }
    ours_first = !ours_first;
    service().clear_requests();
  }
  curl_easy_cleanup(easy);
  const double a = median(ours_s);
  const double b = median(bare_s);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["bare_ms"] = b * 1e3;
  if (b > 0) ratio() = a / b;
  state.SetItemsProcessed(state.iterations() * kRoundRequests * 2);
}

BENCHMARK(BM_send_api_request_vs_curl_easy)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::fflush(stdout);
  if (ratio() > 0) fmt::print("ratio send_api_request vs curl easy: {:.3f}\n", ratio());
  benchmark::Shutdown();
  return 0;
}
