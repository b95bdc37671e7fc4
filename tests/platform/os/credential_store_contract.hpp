#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/os/credential_store.hpp"

// What every credential store must do, whatever holds the items.
namespace uvy::os::contract {

inline std::optional<std::string> read_ok(CredentialStore& store, std::string_view service,
                                          std::string_view account) {
  auto answer = store.read(service, account);
  EXPECT_TRUE(answer.has_value()) << answer.error().detail;
  return answer.value_or(std::nullopt);
}

// Absent, written, replaced, deleted, deleted again; texts come back byte for byte.
inline void expect_item_life(CredentialStore& store, std::string_view service) {
  const std::string account = "session@api.example.test";
  EXPECT_EQ(read_ok(store, service, account), std::nullopt);

  const std::string record =
      R"({"v":1,"refresh_token":"r\"1\\","refresh_expires_at":"2030-01-01T00:00:00Z",)"
      R"("user_id":"u-1","device_id":"d-ü€😀"})";
  ASSERT_TRUE(store.write(service, account, record).has_value());
  EXPECT_EQ(read_ok(store, service, account), record);

  ASSERT_TRUE(store.write(service, account, "second").has_value());
  EXPECT_EQ(read_ok(store, service, account), "second");

  ASSERT_TRUE(store.write(service, account, "").has_value());
  EXPECT_EQ(read_ok(store, service, account), "");

  EXPECT_TRUE(store.remove(service, account).has_value());
  EXPECT_EQ(read_ok(store, service, account), std::nullopt);
  EXPECT_TRUE(store.remove(service, account).has_value());
}

// The service and the account together name an item.
inline void expect_items_kept_apart(CredentialStore& store, std::string_view service) {
  const std::string other_service = std::string(service) + ".other";
  ASSERT_TRUE(store.write(service, "session@a.test", "a").has_value());
  ASSERT_TRUE(store.write(service, "session@b.test", "b").has_value());
  ASSERT_TRUE(store.write(other_service, "session@a.test", "c").has_value());

  EXPECT_EQ(read_ok(store, service, "session@a.test"), "a");
  EXPECT_EQ(read_ok(store, service, "session@b.test"), "b");
  EXPECT_EQ(read_ok(store, other_service, "session@a.test"), "c");

  ASSERT_TRUE(store.remove(service, "session@a.test").has_value());
  EXPECT_EQ(read_ok(store, service, "session@a.test"), std::nullopt);
  EXPECT_EQ(read_ok(store, service, "session@b.test"), "b");
  EXPECT_EQ(read_ok(store, other_service, "session@a.test"), "c");

  EXPECT_TRUE(store.remove(service, "session@b.test").has_value());
  EXPECT_TRUE(store.remove(other_service, "session@a.test").has_value());
}

}  // namespace uvy::os::contract
