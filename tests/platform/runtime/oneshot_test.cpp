#include "platform/runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <thread>

#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

using Oneshot = RuntimeFixture;

TEST_F(Oneshot, DeliversTheValueOrClosedWhenTheSenderGoesUnsent) {
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(5));
    EXPECT_FALSE(tx.send(6));
    EXPECT_EQ(rx.try_receive(), 5);
    EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::Closed));
  }
  {
    auto [tx, rx] = oneshot<int>();
    auto receive = [](OneshotReceiver<int> rx) -> asio::awaitable<std::expected<int, RecvError>> {
      co_return co_await rx.receive();
    };
    auto handle = runtime.spawn(receive(std::move(rx)));
    EXPECT_TRUE(stays_unfinished(handle));
    { auto gone = std::move(tx); }
    EXPECT_EQ(handle.join_blocking().value(), std::unexpected(RecvError::Closed));
  }
}

TEST_F(Oneshot, TaskWaitsFiveSecondsThenALateReplyIsDroppedSafely) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  auto ask = [](OneshotReceiver<std::shared_ptr<int>> rx,
                std::shared_ptr<Sleeper> sleeper) -> asio::awaitable<RecvError> {
    auto reply = co_await rx.receive_for(*sleeper, 5s);
    co_return reply ? RecvError::Empty : reply.error();
  };
  auto handle = runtime.spawn(ask(std::move(rx), sleeper));
  advance_when_armed(4999ms);
  EXPECT_TRUE(stays_unfinished(handle));
  sleeper->advance(1ms);
  EXPECT_EQ(handle.join_blocking(), TaskResult<RecvError>(RecvError::TimedOut));
  // The asker gave up and its receiver is gone; the reply only frees itself.
  auto reply = std::make_shared<int>(1);
  std::weak_ptr<int> sent = reply;
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(std::move(reply)));
  EXPECT_TRUE(sent.expired());
}

TEST_F(Oneshot, PlainThreadWaitsInVirtualTimeOrGetsTheReply) {
  auto [tx, rx] = oneshot<int>();
  std::expected<int, RecvError> timed_out;
  std::thread asker([&, rx = std::move(rx)]() mutable { timed_out = rx.wait_for(*sleeper, 5s); });
  advance_when_armed(5s);
  asker.join();
  EXPECT_EQ(timed_out, std::unexpected(RecvError::TimedOut));
  EXPECT_FALSE(tx.send(1));

  auto [tx2, rx2] = oneshot<int>();
  std::thread replier([tx2 = std::move(tx2)]() mutable { tx2.send(9); });
  EXPECT_EQ(rx2.wait_for(*runtime.sleeper(), 2s), 9);
  replier.join();
  EXPECT_EQ(sleeper->armed(), 0u);
}

TEST_F(Oneshot, ComposesWithAsioAwaitableOperators) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Whichever comes first, as the socket task waits for its close signal or its connect.
  auto first_of = [](OneshotReceiver<int> rx,
                     std::shared_ptr<Sleeper> sleeper) -> asio::awaitable<std::size_t> {
    auto winner = co_await (rx.receive() || sleeper->sleep(20s));
    co_return winner.index();
  };
  auto [tx, rx] = oneshot<int>();
  auto by_signal = runtime.spawn(first_of(std::move(rx), sleeper));
  ASSERT_TRUE(sleeper->wait_armed(1));
  tx.send(1);
  EXPECT_EQ(by_signal.join_blocking(), TaskResult<std::size_t>(0));
  // The losing sleep was cancelled and disarmed its timer.
  EXPECT_EQ(sleeper->armed(), 0u);

  auto [tx2, rx2] = oneshot<int>();
  auto by_time = runtime.spawn(first_of(std::move(rx2), sleeper));
  advance_when_armed(20s);
  EXPECT_EQ(by_time.join_blocking(), TaskResult<std::size_t>(1));
  // The losing receive left the slot, so the sender sees nobody listening.
  EXPECT_TRUE(tx2.is_closed());
}

TEST_F(Oneshot, ReplyRacingTheTimeOutIsEitherTakenOrDropped) {
  // Real time, with time-outs short enough to land in the middle of the send.
  auto real = runtime.sleeper();
  for (int i = 0; i < 300; ++i) {
    auto [tx, rx] = oneshot<std::shared_ptr<int>>();
    auto value = std::make_shared<int>(i);
    std::weak_ptr<int> watch = value;
    auto ask = [](OneshotReceiver<std::shared_ptr<int>> rx, std::shared_ptr<Sleeper> real,
                  int i) -> asio::awaitable<bool> {
      auto reply = co_await rx.receive_for(*real, std::chrono::microseconds(i % 50));
      co_return reply.has_value() && **reply == i;
    };
    auto handle = runtime.spawn(ask(std::move(rx), real, i));
    std::thread replier(
        [tx = std::move(tx), value = std::move(value)]() mutable { tx.send(std::move(value)); });
    const auto got = handle.join_blocking();
    replier.join();
    ASSERT_TRUE(got.has_value());
    // Taken or dropped, the value never outlives both ends.
    ASSERT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace uvy::runtime
