#include "core/outbox/outbox_upload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outbox_fixture.hpp"

namespace uvy {
namespace {

using testing::OutboxFixture;

class OutboxUpload : public OutboxFixture {
 protected:
  void SetUp() override {
    OutboxFixture::SetUp();
    auto opened = open();
    ASSERT_TRUE(opened.has_value());
    outbox.emplace(std::move(*opened));
    set_owner(outbox->conn, "u");
  }

  // Appends `n` events and returns their pending rows.
  std::vector<PendingEvent> append(int n) {
    std::vector<ActivityEvent> events;
    for (int i = 0; i < n; ++i) {
      events.push_back({DesktopAfkData{AfkStatus::Active}, 1000 + i * 5000, 5000});
    }
    EXPECT_TRUE(outbox_append(*outbox, "u", events).has_value());
    return *outbox_read_pending(outbox->conn, 1000);
  }

  void mark(std::int64_t seq, std::int64_t at) {
    auto stmt = outbox->conn.prepare(
        "UPDATE outbox_events SET uploaded_at_ms = ?1, server_seq = 's' WHERE seq = ?2");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind(1, at).has_value());
    ASSERT_TRUE(stmt->bind(2, seq).has_value());
    ASSERT_TRUE(stmt->run().has_value());
  }

  std::int64_t rows() { return query_int(outbox->conn, "SELECT count(*) FROM outbox_events"); }

  std::optional<Outbox> outbox;
};

TEST_F(OutboxUpload, PendingRowsInSeqOrderUpToTheLimit) {
  EXPECT_EQ(kOutboxSelectPending,
            "SELECT seq, id, source, started_at_ms, duration_ms, data FROM outbox_events\n"
            "             WHERE uploaded_at_ms IS NULL ORDER BY seq LIMIT ?1");
  const auto all = append(5);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].source, "desktop_afk");
  EXPECT_EQ(all[0].started_at_ms, 1000);
  EXPECT_EQ(all[0].duration_ms, 5000);
  EXPECT_EQ(all[0].data, R"({"status":"active"})");
  mark(all[1].seq, 5);
  const auto two = outbox_read_pending(outbox->conn, 2);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0], all[0]);
  EXPECT_EQ((*two)[1], all[2]);
}

TEST_F(OutboxUpload, DeletePendingTakesThatRowOnlyWhilePending) {
  const auto all = append(3);
  mark(all[0].seq, 5);
  // The first pending row is all[1]; the row asked for is all[2].
  EXPECT_EQ(outbox_delete_pending(outbox->conn, all[2].seq), true);
  EXPECT_EQ(outbox_delete_pending(outbox->conn, all[0].seq), false);  // uploaded meanwhile
  EXPECT_EQ(outbox_delete_pending(outbox->conn, 999), false);
  const auto left = *outbox_read_pending(outbox->conn, 10);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].seq, all[1].seq);
  EXPECT_EQ(rows(), 2);
  EXPECT_FALSE(outbox->conn.in_transaction());
}

TEST_F(OutboxUpload, PurgeTakesUploadedRowsBeforeTheCutOnly) {
  EXPECT_EQ(kOutboxPurgeUploaded,
            "DELETE FROM outbox_events WHERE uploaded_at_ms IS NOT NULL AND uploaded_at_ms < ?1");
  const auto all = append(4);
  mark(all[0].seq, 100);
  mark(all[1].seq, 199);
  mark(all[2].seq, 200);
  EXPECT_EQ(outbox_purge_uploaded(outbox->conn, 200), 2);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(outbox_purge_uploaded(outbox->conn, -86400000), 0);
  EXPECT_EQ(outbox_read_pending(outbox->conn, 10)->size(), 1u);
}

TEST(EventItemStatus, ThreeTagsOnly) {
  EXPECT_EQ(read_event_item_status(json::Value("created")), EventItemStatus::Created);
  EXPECT_EQ(read_event_item_status(json::Value("duplicate")), EventItemStatus::Duplicate);
  EXPECT_EQ(read_event_item_status(json::Value("rejected")), EventItemStatus::Rejected);
  EXPECT_FALSE(read_event_item_status(json::Value("Created")).has_value());
  EXPECT_FALSE(read_event_item_status(json::Value(1)).has_value());
}

}  // namespace
}  // namespace uvy
