// Our RFC 3339 formatter and parser against the C library's strftime/gmtime_r and
// strptime/timegm on the same million values, in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "core/time/time.hpp"

namespace {

constexpr std::size_t kValues = 1'000'000;

const std::vector<std::int64_t>& values() {
  // 1970 to 2100: strftime's %Y pads no year, so stay where both write the same text.
  static const std::vector<std::int64_t> all = [] {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> ms(0, 4102444799999);
    std::vector<std::int64_t> out(kValues);
    for (auto& v : out) v = ms(random);
    return out;
  }();
  return all;
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    out.reserve(kValues);
    for (const auto v : values()) out.push_back(uvy::format_rfc3339_ms(v));
    return out;
  }();
  return all;
}

std::string libc_format(std::int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  const auto millis = static_cast<unsigned>(ms % 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char buf[32];
  std::size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &parts);
  buf[n++] = '.';
  buf[n++] = static_cast<char>('0' + millis / 100);
  buf[n++] = static_cast<char>('0' + millis / 10 % 10);
  buf[n++] = static_cast<char>('0' + millis % 10);
  buf[n++] = 'Z';
  return std::string(buf, n);
}

std::int64_t libc_parse(const std::string& text) {
  tm parts{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (rest == nullptr || rest[0] != '.') return -1;
  const std::int64_t millis = (rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0');
  return static_cast<std::int64_t>(timegm(&parts)) * 1000 + millis;
}

void BM_format_rfc3339_ms(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto v : values()) total += uvy::format_rfc3339_ms(v)[9];
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_strftime(benchmark::State& state) {
  for (std::size_t i = 0; i < 1000; ++i) {
    if (libc_format(values()[i]) != uvy::format_rfc3339_ms(values()[i])) {
      state.SkipWithError("baseline writes a different text");
      return;
    }
  }
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto v : values()) total += libc_format(v)[9];
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_parse_rfc3339_ms(benchmark::State& state) {
  texts();
  for (auto _ : state) {
    std::int64_t total = 0;
    for (const auto& t : texts()) total += uvy::parse_rfc3339_ms(t).value_or(0);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_strptime(benchmark::State& state) {
  if (libc_parse(texts()[0]) != values()[0])
    state.SkipWithError("baseline reads a different value");
  for (auto _ : state) {
    std::int64_t total = 0;
    for (const auto& t : texts()) total += libc_parse(t);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

BENCHMARK(BM_format_rfc3339_ms)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_strftime)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_parse_rfc3339_ms)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_strptime)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  uvy::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  reporter.print_ratio("format_rfc3339_ms vs strftime", "BM_format_rfc3339_ms/iterations:3",
                       "BM_strftime/iterations:3");
  reporter.print_ratio("parse_rfc3339_ms vs strptime", "BM_parse_rfc3339_ms/iterations:3",
                       "BM_strptime/iterations:3");
  benchmark::Shutdown();
  return 0;
}
