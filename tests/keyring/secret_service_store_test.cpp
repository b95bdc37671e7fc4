#include "platform/linux/secret_service_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "tests/platform/os/credential_store_contract.hpp"

namespace uvy::os {
namespace {

constexpr std::string_view kService = "com.brindlecove.uvy.test";

std::shared_ptr<SecretServiceCredentialStore> open_store() {
  auto store = SecretServiceCredentialStore::open();
  if (!store) ADD_FAILURE() << store.error().detail;
  return store.value_or(nullptr);
}

TEST(SecretServiceStore, ItemLife) {
  auto store = open_store();
  ASSERT_NE(store, nullptr);
  contract::expect_item_life(*store, kService);
}

TEST(SecretServiceStore, ItemsKeptApart) {
  auto store = open_store();
  ASSERT_NE(store, nullptr);
  contract::expect_items_kept_apart(*store, kService);
}

// A second connection sees what the first one wrote: the text lives in the keyring daemon.
TEST(SecretServiceStore, ItemLivesInTheDaemon) {
  auto first = open_store();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->write(kService, "session@kept.test", "kept").has_value());
  first.reset();
  secret_service_disconnect();
  auto second = open_store();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(contract::read_ok(*second, kService, "session@kept.test"), "kept");
  EXPECT_TRUE(second->remove(kService, "session@kept.test").has_value());
}

// Run without a session bus: opening fails with a reason instead of hanging or crashing.
TEST(SecretServiceUnreachable, OpenFails) {
  auto store = SecretServiceCredentialStore::open();
  ASSERT_FALSE(store.has_value());
  EXPECT_FALSE(store.error().detail.empty());
}

}  // namespace
}  // namespace uvy::os
