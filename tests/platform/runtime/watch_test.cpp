#include "platform/runtime/watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

using Watch = RuntimeFixture;

asio::awaitable<std::expected<int, RecvError>> next_change(WatchReceiver<int>& rx) {
  co_return co_await rx.changed();
}

TEST_F(Watch, ReceiverThatFellBehindSeesOnlyTheLatestValue) {
  auto [tx, rx] = watch<int>(0);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(runtime.block_on(next_change(rx)).value(), 3);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.current(), 3);
}

TEST_F(Watch, EqualValueChangesNothingAndWakesNobody) {
  auto [tx, rx] = watch<std::string>("signed_out");
  auto count_changes =
      [](WatchReceiver<std::string> rx) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    while (auto value = co_await rx.changed()) seen.push_back(*value);
    co_return seen;
  };
  auto follower = runtime.spawn(count_changes(tx.subscribe()));
  EXPECT_FALSE(tx.send("signed_out"));
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(tx.send("signed_in"));
  EXPECT_TRUE(rx.has_changed());
  { auto gone = std::move(tx); }
  EXPECT_EQ(follower.join_blocking().value(), std::vector<std::string>{"signed_in"});
}

TEST_F(Watch, ChangeBeforeTheSenderWentIsDeliveredThenClosed) {
  auto [tx, rx] = watch<int>(0);
  auto other = tx.subscribe();
  auto waiting = runtime.spawn(next_change(other));
  tx.send(4);
  { auto gone = std::move(tx); }
  EXPECT_EQ(waiting.join_blocking().value(), 4);
  EXPECT_EQ(runtime.block_on(next_change(rx)).value(), 4);
  EXPECT_EQ(runtime.block_on(next_change(rx)).value(), std::unexpected(RecvError::Closed));
}

TEST_F(Watch, OneChangeWakesEveryWaitingReceiver) {
  auto [tx, rx] = watch<int>(0);
  auto first = tx.subscribe();
  auto second = first;
  auto a = runtime.spawn(next_change(first));
  auto b = runtime.spawn(next_change(second));
  EXPECT_TRUE(stays_unfinished(a));
  tx.send(8);
  EXPECT_EQ(a.join_blocking().value(), 8);
  EXPECT_EQ(b.join_blocking().value(), 8);
}

}  // namespace
}  // namespace uvy::runtime
