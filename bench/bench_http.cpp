// send_api_request against a bare libcurl easy-handle loop: 2000 sequential body-less requests
// to the dev service on loopback, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "host/net/service_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace {

namespace asio = boost::asio;
constexpr int kRequests = 2000;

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

void BM_send_api_request(benchmark::State& state) {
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
    for (int i = 0; i < kRequests; ++i) {
      uvy::host::ApiRequest request;
      request.url = url;
      auto answer = co_await uvy::host::send_api_request(**http, std::move(request));
      if (!answer || answer->status != 200) ++failures;
    }
    co_return failures;
  };
  for (auto _ : state) {
    auto failures = runtime.block_on(loop());
    if (!failures || *failures != 0) state.SkipWithError("a request failed");
  }
  service().clear_requests();
  state.SetItemsProcessed(state.iterations() * kRequests);
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_curl_easy(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  const std::string url = service().url("/v1/ping");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "UVY-desktop/1.0.0");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      body.clear();
      long status = 0;
      if (curl_easy_perform(easy) != CURLE_OK ||
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("a request failed");
        break;
      }
    }
  }
  curl_easy_cleanup(easy);
  service().clear_requests();
  state.SetItemsProcessed(state.iterations() * kRequests);
}

BENCHMARK(BM_send_api_request)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_curl_easy)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  uvy::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  reporter.print_ratio("send_api_request vs curl easy", "BM_send_api_request/iterations:5",
                       "BM_curl_easy/iterations:5");
  benchmark::Shutdown();
  return 0;
}
