// One observation step with steady probes, against the irreducible work of a window sample:
// normalising the application name and splitting the title into words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/rules/app_names.hpp"
#include "core/rules/keywords.hpp"
#include "core/rules/privacy.hpp"
#include "core/tracker/tracker.hpp"

namespace {

const std::string kApp = "Google Chrome";
const std::string kTitle = "Q3 budget review - weekly sync notes — https://docs.example.org/d/42";

struct Window final : uvy::WindowProbe {
  std::expected<std::optional<uvy::FocusedWindow>, uvy::PlatformError> focused_window() override {
    return uvy::FocusedWindow{kApp, kTitle, 1};
  }
  std::expected<std::vector<uvy::VisibleWindow>, uvy::PlatformError> visible_windows() override {
    return std::vector<uvy::VisibleWindow>{};
  }
};

struct Presence final : uvy::PresenceProbe {
  std::expected<std::int64_t, uvy::PlatformError> idle_ms() override { return 1200; }
  std::expected<uvy::SessionState, uvy::PlatformError> session_state() override {
    return uvy::SessionState::Active;
  }
  std::optional<uvy::SleepGap> take_sleep_gap() override { return std::nullopt; }
};

struct Media final : uvy::MediaProbe {
  std::expected<uvy::MediaUse, uvy::PlatformError> media_use() override {
    return uvy::MediaUse{{"zoom.us"}, true, false, true};
  }
};

struct Place final : uvy::PlaceProbe {
  std::expected<uvy::WifiReading, uvy::PlatformError> current_wifi() override {
    return uvy::WifiReading{"Office", uvy::LocationAccess::Granted};
  }
};

std::vector<std::string> numbered(const std::string& stem, const std::string& tail, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(stem + std::to_string(i) + tail);
  return out;
}

// Best of several runs, in nanoseconds per call.
template <class Fn>
double ns_per_call(int calls, Fn fn) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) fn();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / calls);
  }
  return best;
}

}  // namespace

int main() {
  std::vector<std::string> keywords = numbered("topic", "", 50);
  for (const std::string& pair : numbered("project ", " plan", 50)) keywords.push_back(pair);
  std::vector<std::string> excluded = numbered("excluded app ", "", 100);
  for (const std::string& site : numbered("site", ".example.com", 100)) excluded.push_back(site);
  std::vector<std::string> private_entries = numbered("private app ", "", 100);
  for (const std::string& site : numbered("secret", ".example.net", 100)) {
    private_entries.push_back(site);
  }
  const auto rules = uvy::rules::compile_keyword_rules(keywords);
  const auto privacy = uvy::rules::compile_privacy_rules(excluded, private_entries);

  std::int64_t now = 1'700'000'000'000;
  uvy::ActivityTracker tracker(now, rules, privacy, {});
  tracker.running = true;
  uvy::tracker_set_places(
      tracker, uvy::PlaceList{{{"6f1c2f4e-8a7b-4c1d-9e2f-3a4b5c6d7e8f", {"Office"}}}, true}, now);
  Window window;
  Presence presence;
  Media media;
  Place place;

  // The thread's schedule: presence and window every step, calls every second, place every
  // sixth, checkpoint every twelfth.
  const int steps = 20000;
  const double observe_ns = ns_per_call(steps, [&] {
    now += 5000;
    benchmark::DoNotOptimize(
        uvy::tracker_observe(tracker, window, presence, media, place, now, false));
  });
  const double baseline_ns = ns_per_call(steps, [&] {
    benchmark::DoNotOptimize(uvy::rules::normalize_app_name(kApp));
    benchmark::DoNotOptimize(uvy::rules::title_words(kTitle));
  });

  std::printf("keyword rules: %zu, privacy entries: %zu + %zu\n", rules.size(),
              privacy.excluded.size(), privacy.private_.size());
  std::printf("tracker_observe: %.0f ns/step\n", observe_ns);
  std::printf("normalize_app_name + title_words: %.0f ns\n", baseline_ns);
  std::printf("ratio tracker_observe vs normalize+title_words: %.2f\n", observe_ns / baseline_ns);
  return 0;
}
