#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <string>

namespace uvy::os {

namespace {

const SecretSchema kSchema = {
    "com.brindlecove.uvy.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// Plain text, so that other keychain tools show the item as a password.
constexpr const char* kContentType = "text/plain";

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  CredentialError take(std::string_view what) const {
    std::string detail(what);
    if (error != nullptr && error->message != nullptr) {
      detail += ": ";
      detail += error->message;
    }
    return CredentialError{std::move(detail)};
  }
};

// The attribute table of one item; owns its key and value copies.
class Attributes {
 public:
  Attributes(std::string_view service, std::string_view account)
      : table_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table_, g_strdup("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(table_, g_strdup("account"), g_strndup(account.data(), account.size()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

struct SecretServiceCredentialStore::Connection {
  SecretService* service = nullptr;
  ~Connection() {
    if (service != nullptr) g_object_unref(service);
  }
};

std::expected<std::shared_ptr<SecretServiceCredentialStore>, CredentialError>
SecretServiceCredentialStore::open() {
  ErrorHolder error;
  auto connection = std::make_unique<Connection>();
  connection->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
  if (connection->service == nullptr) {
    return std::unexpected(error.take("the secret service can't be reached"));
  }
  return std::shared_ptr<SecretServiceCredentialStore>(
      new SecretServiceCredentialStore(std::move(connection)));
}

SecretServiceCredentialStore::SecretServiceCredentialStore(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

std::expected<std::optional<std::string>, CredentialError> SecretServiceCredentialStore::read(
    std::string_view service, std::string_view account) {
  if (has_nul(service) || has_nul(account)) {
    return std::unexpected(CredentialError{"an item name holds a NUL byte"});
  }
  std::lock_guard lock(mutex_);
  const Attributes attributes(service, account);
  ErrorHolder error;
  SecretValue* value =
      secret_password_lookupv_binary_sync(&kSchema, attributes.get(), nullptr, &error.error);
  if (error.error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return std::unexpected(error.take("the keychain item can't be read"));
  }
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes, length);
  secret_value_unref(value);
  return text;
}

std::expected<void, CredentialError> SecretServiceCredentialStore::write(std::string_view service,
                                                                         std::string_view account,
                                                                         std::string_view secret) {
  if (has_nul(service) || has_nul(account)) {
    return std::unexpected(CredentialError{"an item name holds a NUL byte"});
  }
  std::lock_guard lock(mutex_);
  const Attributes attributes(service, account);
  const std::string label = std::string(service) + " " + std::string(account);
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType);
  ErrorHolder error;
  const gboolean stored =
      secret_password_storev_binary_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), value, nullptr, &error.error);
  secret_value_unref(value);
  if (!stored) return std::unexpected(error.take("the keychain item can't be written"));
  return {};
}

std::expected<void, CredentialError> SecretServiceCredentialStore::remove(
    std::string_view service, std::string_view account) {
  if (has_nul(service) || has_nul(account)) {
    return std::unexpected(CredentialError{"an item name holds a NUL byte"});
  }
  std::lock_guard lock(mutex_);
  const Attributes attributes(service, account);
  ErrorHolder error;
  // FALSE without an error means that no item matched, which is what the caller wanted.
  secret_password_clearv_sync(&kSchema, attributes.get(), nullptr, &error.error);
  if (error.error != nullptr)
    return std::unexpected(error.take("the keychain item can't be deleted"));
  return {};
}

}  // namespace uvy::os
