#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/outbox/outbox.hpp"
#include "outbox_fixture.hpp"

namespace uvy {
namespace {

constexpr int kEventsPerBatch = 25;
constexpr std::int64_t kBatchSpacing = 1000;

// Child body: appends numbered batches until killed, writing each number to `report` only after
// its append returned success. Never returns.
[[noreturn]] void append_until_killed(const std::filesystem::path& dir, std::uint32_t first,
                                      int report) {
  auto outbox = outbox_open(dir);
  if (!outbox) _exit(2);
  for (std::uint32_t batch = first;; ++batch) {
    std::vector<ActivityEvent> events;
    for (int i = 0; i < kEventsPerBatch; ++i) {
      // The start time carries the batch number, so the rows can be grouped afterwards.
      events.push_back(ActivityEvent{DesktopWindowData{"Editor", {"batch"}, "example.com", 1},
                                     static_cast<std::int64_t>(batch) * kBatchSpacing + i, 1000});
    }
    if (!outbox_append(*outbox, "owner", events)) _exit(3);
    if (write(report, &batch, sizeof batch) != sizeof batch) _exit(4);
  }
}

// Reads whole reports from `fd` until `deadline` (or end of file when there is none); with
// `until_any`, returns as soon as one report is in.
void collect_reports(int fd, std::vector<std::uint32_t>& reports, std::string& partial,
                     std::optional<std::chrono::steady_clock::time_point> deadline,
                     bool until_any = false) {
  char buf[4096];
  while (!(until_any && !reports.empty())) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) continue;
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return;
    partial.append(buf, static_cast<std::size_t>(got));
    while (partial.size() >= sizeof(std::uint32_t)) {
      std::uint32_t batch;
      std::memcpy(&batch, partial.data(), sizeof batch);
      reports.push_back(batch);
      partial.erase(0, sizeof batch);
    }
  }
}

class OutboxCrash : public testing::OutboxFixture {};

TEST_F(OutboxCrash, KilledAppenderLeavesOnlyWholeBatches) {
  {
    auto outbox = open();
    ASSERT_TRUE(outbox.has_value());
    set_owner(outbox->conn, "owner");
  }
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<int> delay_ms(0, 40);
  std::set<std::uint32_t> reported;

  for (std::uint32_t round = 0; round < 6; ++round) {
    const int delay = delay_ms(rng);
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ", killed " << delay << " ms after the first report");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Each run numbers its batches apart, on the same file that earlier kills left behind.
    const std::uint32_t first = round * 100000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      append_until_killed(dir(), first, fds[1]);
    }
    close(fds[1]);

    std::vector<std::uint32_t> reports;
    std::string partial;
    collect_reports(fds[0], reports, partial,
                    std::chrono::steady_clock::now() + std::chrono::seconds(5), true);
    ASSERT_FALSE(reports.empty()) << "the appender never reported";
    collect_reports(fds[0], reports, partial,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(delay));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the appender stopped by itself: " << status;
    collect_reports(fds[0], reports, partial, std::nullopt);
    close(fds[0]);
    reported.insert(reports.begin(), reports.end());

    // Reopening recovers whatever the kill left; every batch present is whole.
    auto outbox = open();
    ASSERT_TRUE(outbox.has_value()) << outbox_error_display(outbox.error());
    auto stmt = outbox->conn.prepare(
        "SELECT started_at_ms / 1000, count(*) FROM outbox_events GROUP BY 1 ORDER BY 1");
    ASSERT_TRUE(stmt.has_value());
    std::map<std::uint32_t, std::int64_t> present;
    while (stmt->step().value_or(false)) {
      present[static_cast<std::uint32_t>(stmt->column_int64(0))] = stmt->column_int64(1);
    }
    for (const auto& [batch, rows] : present) {
      EXPECT_EQ(rows, kEventsPerBatch) << "batch " << batch << " is present in part";
    }
    for (const std::uint32_t batch : reported) {
      EXPECT_TRUE(present.contains(batch)) << "reported batch " << batch << " is lost";
    }
    // Only the batch in flight at the kill may be there unreported.
    std::size_t unreported = 0;
    for (const auto& entry : present) unreported += reported.contains(entry.first) ? 0 : 1;
    EXPECT_LE(unreported, round + 1);
  }
}

}  // namespace
}  // namespace uvy
