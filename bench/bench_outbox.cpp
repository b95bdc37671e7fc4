// Our outbox append and result marking against a bare prepared-statement loop over the same rows
// in one transaction, on files with the same schema and pragmas, in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/events/event_json.hpp"
#include "core/outbox/outbox.hpp"

namespace {

using namespace uvy;

constexpr int kBatch = 500;
constexpr int kIterations = 100;

std::vector<ActivityEvent> batch_events() {
  std::vector<ActivityEvent> events;
  for (int i = 0; i < kBatch; ++i) {
    const std::int64_t start = 1700000000000 + i * 5000;
    switch (i % 3) {
      case 0:
        events.push_back(
            {DesktopWindowData{"Editor", {"plan", "review"}, "example.com", 1}, start, 5000});
        break;
      case 1:
        events.push_back({DesktopAfkData{AfkStatus::Active}, start, 5000});
        break;
      default:
        events.push_back({DesktopCallData{"Meeting", true, false}, start, 5000});
    }
  }
  return events;
}

// One store per side, so neither sees the other's pages.
struct Store {
  explicit Store(const std::string& name)
      : dir(std::filesystem::temp_directory_path() /
            fmt::format("uvy-bench-outbox-{}-{}", getpid(), name)) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = outbox_open(dir);
    if (!opened) {
      fmt::print(stderr, "{}\n", outbox_error_display(opened.error()));
      std::exit(1);
    }
    outbox.emplace(std::move(*opened));
    exec("INSERT INTO outbox_meta (key, value) VALUES ('owner', 'bench')");
  }
  ~Store() {
    outbox.reset();
    std::filesystem::remove_all(dir);
  }
  void exec(const char* sql) { sqlite3_exec(db(), sql, nullptr, nullptr, nullptr); }
  sqlite3* db() { return outbox->conn.handle(); }

  std::filesystem::path dir;
  std::optional<Outbox> outbox;
};

const std::vector<ActivityEvent>& events() {
  static const std::vector<ActivityEvent> all = batch_events();
  return all;
}

// Ours and the baseline take turns within one benchmark, so load from other processes falls on
// both alike; the ratio is taken between the medians of their per-batch times.
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::map<std::string, double>& ratios() {
  static std::map<std::string, double> all;
  return all;
}

template <class Prepare, class Ours, class Bare>
void take_turns(benchmark::State& state, const std::string& what, Prepare prepare, Ours ours,
                Bare bare) {
  std::vector<double> ours_s;
  std::vector<double> bare_s;
  bool ours_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    state.ResumeTiming();
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      const auto start = Clock::now();
      if (run_ours) {
        ours();
      } else {
        bare();
      }
      const std::chrono::duration<double> took = Clock::now() - start;
      (run_ours ? ours_s : bare_s).push_back(took.count());
    }
    ours_first = !ours_first;
  }
  const double a = median(ours_s);
  const double b = median(bare_s);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["bare_ms"] = b * 1e3;
  if (b > 0) ratios()[what] = a / b;
}

void BM_append_vs_bare_insert(benchmark::State& state) {
  Store ours("ours");
  Store bare("bare");
  // The same rows, made ready beforehand: the loop does only what SQLite must.
  std::vector<std::string> ids;
  std::vector<std::string> data;
  for (const ActivityEvent& event : events()) {
    ids.push_back(next_event_id(bare.outbox->ids, 1700000000000, bare.outbox->random));
    data.push_back(encode_event_data(event.data));
  }
  take_turns(
      state, "outbox_append 500 events vs bare insert loop",
      [&] {
        ours.exec("DELETE FROM outbox_events");
        bare.exec("DELETE FROM outbox_events");
      },
      [&] {
        auto appended = outbox_append(*ours.outbox, "bench", events());
        if (!appended) state.SkipWithError(outbox_error_display(appended.error()).c_str());
      },
      [&] {
        bare.exec("BEGIN IMMEDIATE");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(bare.db(), kOutboxInsertEvent.data(),
                           static_cast<int>(kOutboxInsertEvent.size()), &stmt, nullptr);
        for (std::size_t i = 0; i < ids.size(); ++i) {
          const ActivityEvent& event = events()[i];
          const std::string_view kind = event_kind_name(event_kind(event.data));
          sqlite3_bind_text(stmt, 1, ids[i].data(), static_cast<int>(ids[i].size()), SQLITE_STATIC);
          sqlite3_bind_text(stmt, 2, kind.data(), static_cast<int>(kind.size()), SQLITE_STATIC);
          sqlite3_bind_int64(stmt, 3, event.started_at_ms);
          sqlite3_bind_int64(stmt, 4, event.duration_ms);
          sqlite3_bind_text(stmt, 5, data[i].data(), static_cast<int>(data[i].size()),
                            SQLITE_STATIC);
          sqlite3_bind_int64(stmt, 6, 1700000000000);
          if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
          sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        bare.exec("COMMIT");
      });
  state.SetItemsProcessed(state.iterations() * kBatch * 2);
}

// A store holding one appended batch, read back as the upload cycle would send it.
struct SentBatch {
  explicit SentBatch(const std::string& name) : store(name) {
    auto ids = outbox_append(*store.outbox, "bench", events());
    if (!ids) std::exit(1);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(store.db(),
                       "SELECT seq, id, source, started_at_ms, duration_ms, data FROM "
                       "outbox_events ORDER BY seq",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto text = [&](int c) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
      };
      rows.push_back(PendingEvent{sqlite3_column_int64(stmt, 0), text(1), text(2),
                                  sqlite3_column_int64(stmt, 3), sqlite3_column_int64(stmt, 4),
                                  text(5)});
      results.push_back(EventCreated{rows.back().id, fmt::format("s{}", rows.back().seq)});
    }
    sqlite3_finalize(stmt);
  }
  void unmark() { store.exec("UPDATE outbox_events SET uploaded_at_ms = NULL, server_seq = NULL"); }

  Store store;
  std::vector<PendingEvent> rows;
  std::vector<EventItemResult> results;
};

void BM_apply_results_vs_bare_update(benchmark::State& state) {
  SentBatch ours("ours-results");
  SentBatch bare("bare-results");
  take_turns(
      state, "outbox_apply_results 500 results vs bare update loop",
      [&] {
        ours.unmark();
        bare.unmark();
      },
      [&] {
        auto tally =
            outbox_apply_results(*ours.store.outbox, ours.rows, ours.results, 1700000100000);
        if (!tally || tally->marked != kBatch) state.SkipWithError("results not applied");
      },
      [&] {
        bare.store.exec("BEGIN DEFERRED");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(bare.store.db(), kOutboxMarkUploaded.data(),
                           static_cast<int>(kOutboxMarkUploaded.size()), &stmt, nullptr);
        for (std::size_t i = 0; i < bare.rows.size(); ++i) {
          const std::string& server_seq = std::get<EventCreated>(bare.results[i]).seq;
          sqlite3_bind_int64(stmt, 1, 1700000100000);
          sqlite3_bind_text(stmt, 2, server_seq.data(), static_cast<int>(server_seq.size()),
                            SQLITE_STATIC);
          sqlite3_bind_int64(stmt, 3, bare.rows[i].seq);
          if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("update failed");
          sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        bare.store.exec("COMMIT");
      });
  state.SetItemsProcessed(state.iterations() * kBatch * 2);
}

BENCHMARK(BM_append_vs_bare_insert)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_apply_results_vs_bare_update)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::fflush(stdout);
  for (const auto& [what, ratio] : ratios()) fmt::print("ratio {}: {:.3f}\n", what, ratio);
  benchmark::Shutdown();
  return 0;
}
