#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/tracking/tracker_handle.hpp"
#include "app/tracking/tracker_thread.hpp"
#include "app/upload/upload.hpp"
#include "host/net/service_client.hpp"
#include "host/session/session_store.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/tracking/tracker_fixture.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/events.hpp"

// The upload cycle against the dev service with the real tracker thread: the pause push and the
// rule that the service's newer state wins.
namespace uvy::app {
namespace {

using namespace std::chrono_literals;

class UploadWithTracker : public tracker_testing::TrackerFixture {
 protected:
  void SetUp() override {
    TrackerFixture::SetUp();
    auto started = dev::DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    service = std::move(*started);
    store = dev::install_event_handlers(*service);

    host::ServiceHttpOptions http_options;
    http_options.base_url = service->base_url();
    auto http = host::ServiceHttp::create(http_options);
    ASSERT_TRUE(http.has_value());
    host::SessionStoreOptions session_options;
    session_options.keychain = host::KeychainSlot::memory();
    session_options.service = *http;
    session_options.clock = runtime::system_wall_clock();
    session_options.runtime = &rt;
    session_options.sleeper = rt.sleeper();
    session = host::SessionStore::create(std::move(session_options));
    const dev::DevSession signed_in = service->auth().sign_in("ada@example.test");
    auto tokens = host::auth_tokens_from_json(service->auth().tokens_json(signed_in).dump());
    ASSERT_TRUE(tokens.has_value());
    ASSERT_TRUE(
        rt.block_on(session->session_adopt_tokens(*tokens, runtime::system_now_ms(), std::nullopt))
            .value_or(false));
    auto api = AppApiClient::create(
        {.base_url = service->base_url(), .app_version = "1.0.0", .token_source = session});
    ASSERT_TRUE(api.has_value());

    claim(signed_in.user_id);
    auto tracker = tracker_start(env(), outbox, upload_wake, {}, recording);
    ASSERT_TRUE(tracker.has_value());
    handle = std::move(*tracker);
    ASSERT_TRUE(ask([&](StatusReply reply) -> TrackerMessage {
      return tracker_msg::SetOwner{std::move(reply), signed_in.user_id};
    }));

    context.api = std::move(*api);
    context.outbox = outbox;
    context.tracker = handle->sender;
    context.status = make_upload_status();
    context.sleeper = rt.sleeper();
  }

  void TearDown() override {
    if (handle) tracker_stop(handle->sender, *sleeper);
    TrackerFixture::TearDown();
  }

  template <class Make>
  std::optional<TrackerStatus> ask(Make make) {
    return tracker_ask_status(handle->sender, *sleeper, make);
  }

  // The tracker's published status, once `want` holds for it (or after two seconds).
  TrackerStatus status_when(TrackerState want) {
    TrackerStatus now;
    for (int i = 0; i < 400; ++i) {
      now = **handle->status->lock();
      if (now.state == want) break;
      std::this_thread::sleep_for(5ms);
    }
    return now;
  }

  CycleOutcome cycle() { return *rt.block_on(upload_cycle(context, state)); }

  runtime::Runtime rt;
  std::unique_ptr<dev::DevService> service;
  std::shared_ptr<dev::DevEvents> store;
  std::shared_ptr<host::SessionStore> session;
  std::optional<TrackerHandle> handle;
  UploadContext context;
  UploadState state;
};

TEST_F(UploadWithTracker, LocalPauseIsPushedOnceAndAnOlderServerStateLoses) {
  auto paused = ask([](StatusReply reply) -> TrackerMessage {
    return tracker_msg::PauseFor{std::move(reply), 3600000};
  });
  ASSERT_TRUE(paused);
  ASSERT_EQ(paused->state, TrackerState::Paused);
  // The service still says not paused, from before the local change.
  store->set_tracking(dev::DevEvents::Tracking{false, kStart - 3600000});

  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(store->patches(), std::vector<std::string>{R"({"tracking":{"paused":true}})"});
  EXPECT_EQ(status_when(TrackerState::Paused).state, TrackerState::Paused);

  // Confirmed: the next cycle pushes nothing.
  EXPECT_EQ(cycle(), CycleOutcome{});
  EXPECT_EQ(store->patches().size(), 1u);
  EXPECT_EQ(status_when(TrackerState::Paused).state, TrackerState::Paused);
}

TEST_F(UploadWithTracker, ServerStateWinsWhenNothingIsPending) {
  ASSERT_EQ(status_when(TrackerState::Tracking).state, TrackerState::Tracking);
  store->set_tracking(dev::DevEvents::Tracking{true, kStart - 3600000});
  EXPECT_EQ(cycle(), CycleOutcome{});
  const TrackerStatus status = status_when(TrackerState::Paused);
  EXPECT_EQ(status.state, TrackerState::Paused);
  // Paused for 48 h from the service's change time, moved onto the local clock by the gap the
  // date header shows (its whole seconds lose under one).
  ASSERT_TRUE(status.paused_until_ms);
  EXPECT_GE(*status.paused_until_ms, kStart - 3600000 + 172800000);
  EXPECT_LT(*status.paused_until_ms, kStart - 3600000 + 172800000 + 2000);
  EXPECT_TRUE(store->patches().empty());
}

}  // namespace
}  // namespace uvy::app
