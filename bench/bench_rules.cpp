// Keyword and host extraction over generated window titles, against a plain lower-case and
// substring search over the same titles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/rules/keywords.hpp"
#include "core/rules/title_domain.hpp"

namespace {

using uvy::rules::KeywordRule;

const std::vector<std::string> kWords = {
    "report",  "budget", "draft",   "review",   "meeting",   "notes",   "roadmap", "design",
    "invoice", "q3",     "final",   "summary",  "plan",      "sprint",  "backlog", "release",
    "api",     "docs",   "Inbox",   "Calendar", "Project",   "Team",    "Weekly",  "Sync",
    "Café",    "Straße", "日本語",  "naïve",    "Überblick", "données", "2024",    "v2",
    "issue",   "pull",   "request", "branch",   "main",      "deploy",  "server",  "client"};
const std::vector<std::string> kSeparators = {" ", " - ", " — ", " | ", " · ", ": ", " – "};
const std::vector<std::string> kHosts = {"github.com",     "docs.google.com",  "www.example.org",
                                         "news.bbc.co.uk", "en.wikipedia.org", "mail.example.com"};

std::vector<std::string> make_titles(std::size_t count) {
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < count; ++i) {
    std::string title;
    const int words = std::uniform_int_distribution<int>(3, 12)(rng);
    for (int w = 0; w < words; ++w) {
      if (w > 0) title += pick(kSeparators);
      title += pick(kWords);
    }
    switch (i % 8) {
      case 0:
        title += " - " + pick(kHosts);
        break;
      case 1:
        title += " https://" + pick(kHosts) + "/path/" + std::to_string(i) + "?q=1";
        break;
      case 2:
        title += " (user@example.com)";
        break;
      case 3:
        title += " 10.0.0." + std::to_string(i % 255);
        break;
      case 4:
        title += " file" + std::to_string(i) + ".txt";
        break;
      default:
        break;
    }
    titles.push_back(std::move(title));
  }
  return titles;
}

// Every word alone, then pairs of neighbouring words and of words two apart.
std::vector<std::string> make_keywords(std::size_t count) {
  std::vector<std::string> keywords = kWords;
  for (std::size_t step = 1; keywords.size() < count; ++step) {
    for (std::size_t i = 0; i < kWords.size() && keywords.size() < count; ++i) {
      keywords.push_back(kWords[i] + " " + kWords[(i + step) % kWords.size()]);
    }
  }
  keywords.resize(count);
  return keywords;
}

std::string ascii_lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Best of several runs, in nanoseconds per title.
template <class Fn>
double ns_per_title(const std::vector<std::string>& titles, Fn fn) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& title : titles) fn(title);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(titles.size()));
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<std::string> titles = make_titles(10000);
  const std::vector<KeywordRule> rules = uvy::rules::compile_keyword_rules(make_keywords(100));
  std::vector<std::string> lowered_keywords;
  for (const KeywordRule& rule : rules) lowered_keywords.push_back(ascii_lower(rule.text));

  const double keywords_ns = ns_per_title(titles, [&](const std::string& title) {
    benchmark::DoNotOptimize(uvy::rules::match_title_keywords(rules, title));
  });
  const double domain_ns = ns_per_title(titles, [&](const std::string& title) {
    benchmark::DoNotOptimize(uvy::rules::domain_from_title(title));
  });
  const double baseline_ns = ns_per_title(titles, [&](const std::string& title) {
    const std::string lowered = ascii_lower(title);
    std::size_t found = 0;
    for (const std::string& keyword : lowered_keywords) {
      found += lowered.find(keyword) != std::string::npos;
    }
    benchmark::DoNotOptimize(found);
  });

  std::printf("titles: %zu, keyword rules: %zu\n", titles.size(), rules.size());
  std::printf("match_title_keywords: %.0f ns/title\n", keywords_ns);
  std::printf("domain_from_title: %.0f ns/title\n", domain_ns);
  std::printf("lower-case + substring baseline: %.0f ns/title\n", baseline_ns);
  std::printf("ratio match_title_keywords: %.2f\n", keywords_ns / baseline_ns);
  std::printf("ratio domain_from_title: %.2f\n", domain_ns / baseline_ns);
  return 0;
}
