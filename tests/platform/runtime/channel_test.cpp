#include "platform/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

using Channel = RuntimeFixture;

asio::awaitable<std::vector<int>> drain(Receiver<int>& rx) {
  std::vector<int> items;
  while (auto item = co_await rx.receive()) items.push_back(*item);
  co_return items;
}

TEST_F(Channel, ClosesAfterThePendingItemsWhenTheLastSenderGoes) {
  auto [tx, rx] = channel<int>();
  {
    Sender<int> second = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(second.send(2));
  }
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::Empty));
  tx.send(3);
  tx.send(4);
  tx = Sender<int>();
  EXPECT_EQ(runtime.block_on(drain(rx)), (TaskResult<std::vector<int>>(std::vector<int>{3, 4})));
  EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::Closed));
}

TEST_F(Channel, WaitingReceiverWakesForAnItemAndForTheClose) {
  auto [tx, rx] = channel<int>();
  auto handle = runtime.spawn(drain(rx));
  tx.send(7);
  EXPECT_TRUE(stays_unfinished(handle));
  tx = Sender<int>();
  EXPECT_EQ(handle.join_blocking(), (TaskResult<std::vector<int>>(std::vector<int>{7})));
}

TEST_F(Channel, DroppedReceiverFailsSendsAndDropsQueuedItems) {
  auto [tx, rx] = channel<std::shared_ptr<int>>();
  auto item = std::make_shared<int>(1);
  std::weak_ptr<int> queued = item;
  tx.send(std::move(item));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(queued.expired());
  EXPECT_FALSE(tx.send(std::make_shared<int>(2)));
}

TEST_F(Channel, ManySendersOnPlainThreadsKeepEachSendersOrder) {
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = channel<std::pair<int, int>>();
  auto receiver = [](Receiver<std::pair<int, int>> rx) -> asio::awaitable<bool> {
    std::map<int, int> next;
    int total = 0;
    while (auto item = co_await rx.receive()) {
      if (item->second != next[item->first]++) co_return false;
      ++total;
    }
    co_return total == kSenders* kEach;
  };
  auto handle = runtime.spawn(receiver(std::move(rx)));
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s, tx = tx] {
      for (int i = 0; i < kEach; ++i) tx.send({s, i});
    });
  }
  tx = {};
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(handle.join_blocking(), TaskResult<bool>(true));
}

using Select = RuntimeFixture;

TEST_F(Select, PicksEitherChannelWithEqualChanceWhenBothHaveItems) {
  auto [tx_a, rx_a] = channel<int>();
  auto [tx_b, rx_b] = channel<int>();
  constexpr int kRounds = 1000;
  for (int i = 0; i < kRounds; ++i) {
    tx_a.send(i);
    tx_b.send(i);
  }
  auto count_first = [&]() -> asio::awaitable<int> {
    int first = 0;
    for (int i = 0; i < kRounds; ++i) {
      if ((co_await select(rx_a, rx_b)).index() == 0) ++first;
    }
    co_return first;
  };
  const int first = runtime.block_on(count_first()).value();
  // Six standard deviations either side of 500.
  EXPECT_GT(first, 400);
  EXPECT_LT(first, 600);
}

TEST_F(Select, ReportsTheCloseOfEitherChannel) {
  auto [tx_a, rx_a] = channel<int>();
  auto [tx_b, rx_b] = channel<std::string>();
  auto once = [&]() -> asio::awaitable<int> {
    auto picked = co_await select(rx_a, rx_b);
    if (picked.index() == 1 && std::get<1>(picked) == std::string("b")) co_return 1;
    if (picked.index() == 0 && std::get<0>(picked) == std::unexpected(RecvError::Closed)) {
      co_return 2;
    }
    co_return 0;
  };
  auto waiting = runtime.spawn(once());
  EXPECT_TRUE(stays_unfinished(waiting));
  tx_b.send("b");
  EXPECT_EQ(waiting.join_blocking(), TaskResult<int>(1));
  tx_a = {};
  EXPECT_EQ(runtime.block_on(once()), TaskResult<int>(2));
}

TEST_F(Select, LosesNoItemWhileBothChannelsAreFedFromOtherThreads) {
  constexpr int kEach = 3000;
  auto [tx_a, rx_a] = channel<int>();
  auto [tx_b, rx_b] = channel<int>();
  auto count_all = [&]() -> asio::awaitable<int> {
    int taken = 0;
    bool a_open = true;
    bool b_open = true;
    while (a_open || b_open) {
      auto picked = co_await select(rx_a, rx_b);
      const bool ok =
          picked.index() == 0 ? std::get<0>(picked).has_value() : std::get<1>(picked).has_value();
      if (ok) {
        ++taken;
      } else if (picked.index() == 0) {
        a_open = false;
        // A closed channel answers at once, so stop selecting on it.
        while (co_await rx_b.receive()) ++taken;
        b_open = false;
      } else {
        b_open = false;
        while (co_await rx_a.receive()) ++taken;
        a_open = false;
      }
    }
    co_return taken;
  };
  auto handle = runtime.spawn(count_all());
  std::thread feed_a([&, tx = std::move(tx_a)] {
    for (int i = 0; i < kEach; ++i) tx.send(i);
  });
  std::thread feed_b([&, tx = std::move(tx_b)] {
    for (int i = 0; i < kEach; ++i) tx.send(i);
  });
  feed_a.join();
  feed_b.join();
  EXPECT_EQ(handle.join_blocking(), TaskResult<int>(2 * kEach));
}

using ChannelWait = RuntimeFixture;

TEST_F(ChannelWait, PlainThreadTakesQueuedItemsThenTimesOutInVirtualTime) {
  auto [tx, rx] = channel<int>();
  tx.send(1);
  EXPECT_EQ(rx.wait_for(*sleeper, 5s), 1);
  EXPECT_EQ(sleeper->armed(), 0u);

  std::expected<int, RecvError> outcome;
  std::thread waiter([&] { outcome = rx.wait_for(*sleeper, 5s); });
  advance_when_armed(4999ms);
  sleeper->advance(1ms);
  waiter.join();
  EXPECT_EQ(outcome, std::unexpected(RecvError::TimedOut));
  EXPECT_EQ(sleeper->armed(), 0u);
}

TEST_F(ChannelWait, ASendEndsTheWaitAtOnceAndTheLastSenderGoingClosesIt) {
  auto [tx, rx] = channel<int>();
  std::expected<int, RecvError> first;
  std::thread waiter([&] { first = rx.wait_for(*sleeper, 60s); });
  ASSERT_TRUE(sleeper->wait_armed(1));
  tx.send(7);
  waiter.join();
  EXPECT_EQ(first, 7);

  std::expected<int, RecvError> second;
  std::thread closer([&] { second = rx.wait_until(std::nullopt); });
  std::this_thread::sleep_for(5ms);
  tx = Sender<int>();
  closer.join();
  EXPECT_EQ(second, std::unexpected(RecvError::Closed));
  EXPECT_EQ(sleeper->armed(), 0u);
}

}  // namespace
}  // namespace uvy::runtime
