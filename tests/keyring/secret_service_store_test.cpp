#include "platform/linux/secret_service_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <optional>
#include <string>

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
  auto second = open_store();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(contract::read_ok(*second, kService, "session@kept.test"), "kept");
  EXPECT_TRUE(second->remove(kService, "session@kept.test").has_value());
}

// gnome-keyring offers the encrypted transfer: secrets must not cross the bus in clear.
TEST(SecretServiceStore, SecretsTravelEncrypted) {
  auto store = open_store();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->encrypts_secrets());
}

// Items are the ones keychain tools (libsecret, and earlier versions of this program through it)
// store and find under the same schema: each side reads, replaces and deletes the other's.
TEST(SecretServiceStore, KeychainToolsShareItems) {
  static const SecretSchema kSchema = {
      "com.brindlecove.uvy.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  const std::string service(kService);
  const char* account = "session@shared.test";
  auto tool_read = [&]() -> std::optional<std::string> {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(&kSchema, nullptr, &error, "service", service.c_str(),
                                              "account", account, nullptr);
    EXPECT_EQ(error, nullptr) << error->message;
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    secret_password_free(text);
    return out;
  };
  auto tool_write = [&](const char* text) {
    GError* error = nullptr;
    EXPECT_TRUE(secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "label", text,
                                           nullptr, &error, "service", service.c_str(), "account",
                                           account, nullptr))
        << error->message;
  };

  auto store = open_store();
  ASSERT_NE(store, nullptr);
  tool_write("from the tool d-\xc3\xbc");
  EXPECT_EQ(contract::read_ok(*store, kService, account), "from the tool d-\xc3\xbc");
  ASSERT_TRUE(store->write(kService, account, "from us {\"v\":1}").has_value());
  EXPECT_EQ(tool_read(), "from us {\"v\":1}");
  tool_write("the tool again");
  EXPECT_EQ(contract::read_ok(*store, kService, account), "the tool again");
  ASSERT_TRUE(store->remove(kService, account).has_value());
  EXPECT_EQ(tool_read(), std::nullopt);
  secret_service_disconnect();
}

// Run without a session bus: opening fails with a reason instead of hanging or crashing.
TEST(SecretServiceUnreachable, OpenFails) {
  auto store = SecretServiceCredentialStore::open();
  ASSERT_FALSE(store.has_value());
  EXPECT_FALSE(store.error().detail.empty());
}

}  // namespace
}  // namespace uvy::os
