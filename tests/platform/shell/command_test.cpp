#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::shell {
namespace {

using testing::invoke_and_wait;
using testing::RecordingPage;
using testing::RunningApp;
using testing::test_config;

// Counts every answer a resolver gives.
struct Answers {
  std::mutex mutex;
  std::vector<InvokeResponse> all;
  std::function<void(InvokeResponse)> sink() {
    return [this](InvokeResponse response) {
      std::lock_guard lock(mutex);
      all.push_back(std::move(response));
    };
  }
};

TEST(ShellResolver, AnswersExactlyOnceFromAnyThread) {
  Answers answers;
  Resolver resolver("tracker_status", answers.sink());
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  auto shared = std::make_shared<Resolver>(std::move(resolver));
  std::mutex resolver_mutex;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard lock(resolver_mutex);
      bool ok = i % 2 == 0 ? shared->resolve(Json(i)) : shared->reject(Json("busy"));
      if (ok) ++accepted;
    });
  }
  for (auto& thread : threads) thread.join();
  shared.reset();  // answered already: dropping adds nothing
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(answers.all.size(), 1u);
  EXPECT_FALSE(resolver.resolve(Json(1)));  // moved from
}

TEST(ShellResolver, DroppedUnansweredItAnswersAFailure) {
  Answers answers;
  {
    Resolver resolver("voice_stop", answers.sink());
    Resolver moved = std::move(resolver);
  }
  ASSERT_EQ(answers.all.size(), 1u);
  EXPECT_FALSE(answers.all[0].is_ok());
  EXPECT_EQ(answers.all[0].json(), "command voice_stop was dropped without an answer");

  // Assigning over an unanswered resolver drops it too.
  Answers first;
  Answers second;
  Resolver a("a", first.sink());
  a = Resolver("b", second.sink());
  EXPECT_EQ(first.all.size(), 1u);
  EXPECT_TRUE(a.resolve_bytes({1, 2, 3}));
  ASSERT_EQ(second.all.size(), 1u);
  EXPECT_EQ(std::get<InvokeResponse::Bytes>(second.all[0].body).data,
            (std::vector<std::uint8_t>{1, 2, 3}));
}

class ShellCommand : public ::testing::Test {
 protected:
  ShellCommand() : running(start()), app(running->handle()) {}

  std::unique_ptr<RunningApp> start() {
    Builder builder;
    builder.invoke_handler([this](CommandCall& call) {
      {
        std::lock_guard lock(mutex);
        delivered_on.push_back(std::this_thread::get_id());
      }
      if (call.name == "echo") {
        call.resolver.resolve(Json{{"args", call.args}, {"window", call.window_label}});
        return true;
      }
      if (call.name == "later") {
        // Answered by a thread of its own after the handler returned.
        std::thread([resolver = std::move(call.resolver)]() mutable {
          resolver.resolve(Json("done"));
        }).detach();
        return true;
      }
      if (call.name == "meet") {
        // Answers whether a "partner" call came meanwhile, which another thread must take.
        std::unique_lock lock(mutex);
        const bool met =
            partner_came.wait_for(lock, std::chrono::seconds(5), [this] { return partners > 0; });
        call.resolver.resolve(Json(met));
        return true;
      }
      if (call.name == "partner") {
        {
          std::lock_guard lock(mutex);
          ++partners;
        }
        partner_came.notify_all();
        call.resolver.resolve(Json(true));
        return true;
      }
      if (call.name == "forgotten") return true;  // taken, never answered
      if (call.name == "needs_state") {
        if (!call.app.try_state<int>()) {
          call.resolver.reject(Json(missing_state_text(call.name, "state")));
        }
        return true;
      }
      if (call.name == "levels") {
        auto channel = call.channel("onLevel");
        if (!channel) {
          call.resolver.reject(Json(channel.error()));
          return true;
        }
        auto first = channel->send("0.5");
        {
          std::lock_guard lock(mutex);
          channels.push_back(*channel);
        }
        call.resolver.resolve(Json{{"sent", first.has_value()}, {"id", channel->id()}});
        return true;
      }
      return false;
    });
    return std::make_unique<RunningApp>(std::move(builder.build(test_config()).value()));
  }

  std::mutex mutex;
  std::condition_variable partner_came;
  int partners = 0;
  std::vector<std::thread::id> delivered_on;
  std::vector<Channel> channels;
  std::unique_ptr<RunningApp> running;
  AppHandle app;
};

TEST_F(ShellCommand, CallsAreDeliveredOffTheMainThreadAndAnsweredOnce) {
  auto echoed = invoke_and_wait(app, {"echo", Json{{"x", 1}}, "main"});
  ASSERT_TRUE(echoed.is_ok());
  EXPECT_EQ(echoed.json(), (Json{{"args", {{"x", 1}}}, {"window", "main"}}));
  EXPECT_EQ(invoke_and_wait(app, {"later", Json::object(), "main"}).json(), "done");
  std::lock_guard lock(mutex);
  for (auto id : delivered_on) {
    EXPECT_NE(id, running->main_thread_id());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST_F(ShellCommand, TheShellAnswersUnknownForgottenAndStatelessCalls) {
  struct Case {
    std::string command;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"nope", "unknown command: nope"},
      {"forgotten", "command forgotten was dropped without an answer"},
      {"needs_state", "command needs_state needs the state `state`, which is not managed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto response = invoke_and_wait(app, {c.command, Json::object(), "main"});
    EXPECT_FALSE(response.is_ok());
    EXPECT_EQ(response.json(), c.answer);
  }
}

TEST_F(ShellCommand, ManyCallsFromManyThreadsEachGetTheirOwnAnswer) {
  std::vector<std::future<InvokeResponse>> results;
  for (int i = 0; i < 40; ++i) {
    results.push_back(std::async(std::launch::async, [this, i] {
      return invoke_and_wait(app, {"echo", Json{{"i", i}}, "main"});
    }));
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(results[i].get().json()["args"]["i"], i);
}

TEST_F(ShellCommand, ACallWaitingForAnotherDoesNotHoldItUp) {
  // Right after an answer its thread watches the queue for the next call before it sleeps;
  // a second call queued behind the one it takes still wakes the pool's other thread.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(invoke_and_wait(app, {"echo", Json::object(), "main"}).is_ok());
    {
      std::lock_guard lock(mutex);
      partners = 0;
    }
    std::promise<InvokeResponse> met;
    app.invoke({"meet", Json::object(), "main"},
               [&met](InvokeResponse answer) { met.set_value(std::move(answer)); });
    EXPECT_TRUE(invoke_and_wait(app, {"partner", Json::object(), "main"}).is_ok());
    EXPECT_EQ(met.get_future().get().json(), true);
  }
}

TEST_F(ShellCommand, AChannelSendsToItsPageUntilThePageIsGone) {
  auto main = app.build_window({.label = "main"}).value();
  auto page = std::make_shared<RecordingPage>();
  main.attach_page(page);
  auto text = main.open_channel();
  auto answer = invoke_and_wait(app, {"levels", Json{{"onLevel", text}}, "main"});
  ASSERT_TRUE(answer.is_ok()) << answer.json();
  EXPECT_TRUE(answer.json()["sent"]);
  auto id = answer.json()["id"].get<std::uint64_t>();
  Channel channel = [&] {
    std::lock_guard lock(mutex);
    return channels.at(0);
  }();
  EXPECT_TRUE(channel.send("0.7"));
  EXPECT_EQ(page->channel_messages(id), (std::vector<std::string>{"0.5", "0.7"}));
  page->close();
  EXPECT_FALSE(channel.send("0.9"));
  main.attach_page(std::make_shared<RecordingPage>());
  EXPECT_TRUE(channel.send("1.0"));  // a reloaded page of the same window
  ASSERT_TRUE(main.destroy());
  EXPECT_EQ(channel.send("1.1").error(), "the channel's page is gone");

  // A channel of another window, or no channel at all, is an argument error.
  auto other = app.build_window({.label = "tray"}).value();
  auto foreign = other.open_channel();
  auto refused = invoke_and_wait(app, {"levels", Json{{"onLevel", foreign}}, "tray2"});
  EXPECT_FALSE(refused.is_ok());
  auto missing = invoke_and_wait(app, {"levels", Json::object(), "tray"});
  EXPECT_EQ(missing.json(), "command levels: argument `onLevel` is invalid: expected a channel");
}

}  // namespace
}  // namespace uvy::shell
