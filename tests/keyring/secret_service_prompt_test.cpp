// The keychain against mock_secret_service.py: a service with only the plain transfer, a
// collection that may be locked or missing, and prompts answered at once or dismissed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/secret_service_store.hpp"
#include "tests/platform/os/credential_store_contract.hpp"

namespace uvy::os {
namespace {

constexpr std::string_view kService = "com.brindlecove.uvy.test";
constexpr const char* kAccount = "session@prompt.test";

class MockSecrets {
 public:
  MockSecrets() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~MockSecrets() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  MockSecrets(const MockSecrets&) = delete;
  MockSecrets& operator=(const MockSecrets&) = delete;

  void configure(bool locked, bool has_default, bool dismiss) {
    call("Configure", g_variant_new("(bbb)", locked, has_default, dismiss), "()");
  }
  void add_item(const char* secret) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", std::string(kService).c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", kAccount);
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "com.brindlecove.uvy.Credential");
    call("AddItem", g_variant_new("(@a{ss}s)", g_variant_builder_end(&attributes), secret), "()");
  }
  unsigned prompts() {
    GVariant* reply = call("Prompts", nullptr, "(u)");
    guint32 count = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &count);
      g_variant_unref(reply);
    }
    return count;
  }

 private:
  GVariant* call(const char* method, GVariant* arguments, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", "/org/uvy/mock", "org.uvy.MockSecrets", method, arguments,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    if (reply != nullptr && std::string_view(reply_type) == "()") {
      g_variant_unref(reply);
      return nullptr;
    }
    return reply;
  }

  GDBusConnection* bus_;
};

// A service without the encrypted transfer still keeps items, in the plain one.
TEST(SecretServicePrompts, PlainTransferKeepsItems) {
  MockSecrets mock;
  mock.configure(false, true, false);
  auto store = SecretServiceCredentialStore::open();
  ASSERT_TRUE(store.has_value()) << store.error().detail;
  EXPECT_FALSE((*store)->encrypts_secrets());
  contract::expect_item_life(**store, kService);
  EXPECT_EQ(mock.prompts(), 0u);
}

// A locked keyring is unlocked through the service's prompt; a dismissed prompt leaves a read
// with nothing and a write with an error, never a hang.
TEST(SecretServicePrompts, LockedOrMissingKeyringAsksTheUser) {
  struct Case {
    const char* name;
    bool locked;
    bool has_default;
    bool dismiss;
    bool write;  // else a read of an item that is there
    bool succeeds;
    std::optional<std::string> read_back;
  };
  const Case cases[] = {
      {"read, unlocked at the prompt", true, true, false, false, true, "kept"},
      {"read, prompt dismissed", true, true, true, false, true, std::nullopt},
      {"write, unlocked at the prompt", true, true, false, true, true, "written"},
      {"write, prompt dismissed", true, true, true, true, false, std::nullopt},
      {"write, keyring made at the prompt", false, false, false, true, true, "written"},
      {"write, making the keyring dismissed", false, false, true, true, false, std::nullopt},
  };
  MockSecrets mock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.configure(c.locked, c.has_default, c.dismiss);
    if (!c.write) mock.add_item("kept");
    auto store = SecretServiceCredentialStore::open();
    ASSERT_TRUE(store.has_value()) << store.error().detail;
    if (c.write) {
      const auto written = (*store)->write(kService, kAccount, "written");
      EXPECT_EQ(written.has_value(), c.succeeds);
      if (!written) {
        EXPECT_FALSE(written.error().detail.empty());
      }
      const auto read = (*store)->read(kService, kAccount);
      // A refused prompt is asked again by the read only when an item exists; none does here.
      ASSERT_TRUE(read.has_value()) << read.error().detail;
      EXPECT_EQ(*read, c.read_back);
    } else {
      const auto read = (*store)->read(kService, kAccount);
      ASSERT_EQ(read.has_value(), c.succeeds) << (read ? "" : read.error().detail);
      EXPECT_EQ(read.value_or(std::nullopt), c.read_back);
    }
    EXPECT_EQ(mock.prompts(), 1u);
  }
}

}  // namespace
}  // namespace uvy::os
