#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/net/service_client.hpp"
#include "host/session/keychain_slot.hpp"
#include "host/session/session_store.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/sim/fake_credential_store.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::host::testing {

using sim::CredentialOp;

inline constexpr std::string_view kHost = "127.0.0.1";

// A one-shot gate for a dev-service handler that must wait until the test has done something.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A session store on a failing-on-demand keychain, talking to the dev service, with the wall
// clock and the conflict pause under the test's control.
class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() {
    auto started = dev::DevService::start();
    EXPECT_TRUE(started.has_value());
    dev_ = std::move(*started);
    ServiceHttpOptions options;
    options.base_url = dev_->base_url();
    options.app_version = "1.0.0";
    options.clock = clock_;
    auto http = ServiceHttp::create(std::move(options));
    EXPECT_TRUE(http.has_value());
    http_ = std::move(*http);
    store_ = make_store();
  }

  ~SessionFixture() override { keychain_->release_all(); }

  // A store as a new start of the program builds it, on the same keychain.
  std::shared_ptr<SessionStore> make_store() {
    return SessionStore::create(SessionStoreOptions{KeychainSlot::keychain(keychain_, kHost), http_,
                                                    clock_, &runtime_, sleeper_});
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto result = runtime_.block_on(std::move(task));
    EXPECT_TRUE(result.has_value());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  AuthTokens tokens_of(const dev::DevSession& session) {
    return *auth_tokens_from_json(dev_->auth().tokens_json(session).dump());
  }

  // A sign-in as the sign-in exchange completes it: tokens issued now, no expected epoch.
  dev::DevSession sign_in(const std::shared_ptr<SessionStore>& store, std::string_view email) {
    const dev::DevSession session = dev_->auth().sign_in(email);
    EXPECT_TRUE(run(store->session_adopt_tokens(tokens_of(session), now_ms_, std::nullopt)));
    return session;
  }

  std::optional<std::string> record() const {
    return keychain_->item(kKeychainService, session_keychain_account(kHost));
  }
  void put_record(std::string_view text) {
    keychain_->put(kKeychainService, session_keychain_account(kHost), text);
  }
  std::size_t refresh_requests() const { return dev_->requests("POST", "/v1/auth/refresh").size(); }

  // Declared first, so that it goes last: tasks and blocking calls end before what they use.
  runtime::Runtime runtime_;
  std::atomic<std::int64_t> now_ms_{1'700'000'000'000};
  runtime::WallClock clock_ = [this] { return now_ms_.load(); };
  std::shared_ptr<runtime::VirtualSleeper> sleeper_ = std::make_shared<runtime::VirtualSleeper>();
  std::shared_ptr<sim::FakeCredentialStore> keychain_ =
      std::make_shared<sim::FakeCredentialStore>();
  std::unique_ptr<dev::DevService> dev_;
  std::shared_ptr<ServiceHttp> http_;
  std::shared_ptr<SessionStore> store_;
};

}  // namespace uvy::host::testing
