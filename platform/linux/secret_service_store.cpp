#include "platform/linux/secret_service_store.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/linux/secret_session.hpp"

namespace uvy::os {

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kNoObject = "/";
constexpr const char* kDhAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr const char* kNotSupported = "org.freedesktop.DBus.Error.NotSupported";
constexpr const char* kIsLocked = "org.freedesktop.Secret.Error.IsLocked";

// The items' schema, stored as the "xdg:schema" attribute beside "service" and "account", as
// keychain tools (and earlier versions of this program) store and find them.
constexpr const char* kSchema = "com.brindlecove.uvy.Credential";
// Plain text, so that other keychain tools show the item as a password.
constexpr const char* kContentType = "text/plain";
// The name keychain tools give the default collection when they have to create it.
constexpr const char* kDefaultCollectionLabel = "Default keyring";

struct ErrorHolder {
  GError* error = nullptr;
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  ~ErrorHolder() { clear(); }
  void clear() {
    if (error != nullptr) g_error_free(error);
    error = nullptr;
  }
  bool remote_is(const char* name) const {
    if (error == nullptr || !g_dbus_error_is_remote_error(error)) return false;
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool same = remote != nullptr && std::string_view(remote) == name;
    g_free(remote);
    return same;
  }
  CredentialError take(std::string_view what) const {
    std::string detail(what);
    if (error != nullptr && error->message != nullptr) {
      if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
      detail += ": ";
      detail += error->message;
    }
    return CredentialError{std::move(detail)};
  }
};

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

Variant call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
             GVariant* arguments, const char* reply_type, ErrorHolder& error) {
  // The default time-out, as keychain tools use; a prompt's answer is awaited separately.
  return Variant(g_dbus_connection_call_sync(bus, kSecrets, path, interface, method, arguments,
                                             G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1,
                                             nullptr, &error.error));
}

GVariant* bytes_variant(const std::uint8_t* data, std::size_t size) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
}

std::vector<std::uint8_t> bytes_of(GVariant* value) {
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(
      g_variant_get_fixed_array(value, &size, sizeof(std::uint8_t)));
  return std::vector<std::uint8_t>(data, data + size);
}

std::vector<std::string> paths_of(GVariant* list) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  return paths;
}

GVariant* path_list(const std::vector<std::string>& paths) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
  for (const auto& path : paths) g_variant_builder_add(&builder, "o", path.c_str());
  return g_variant_builder_end(&builder);
}

GVariant* attributes(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&builder, "{ss}", "service", service_text.c_str());
  g_variant_builder_add(&builder, "{ss}", "account", account_text.c_str());
  g_variant_builder_add(&builder, "{ss}", "xdg:schema", kSchema);
  return g_variant_builder_end(&builder);
}

// Item names go out as D-Bus strings: text without NUL bytes.
std::optional<CredentialError> bad_name(std::string_view service, std::string_view account) {
  for (const auto name : {service, account}) {
    if (name.find('\0') != std::string_view::npos) {
      return CredentialError{"an item name holds a NUL byte"};
    }
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
      return CredentialError{"an item name is not UTF-8 text"};
    }
  }
  return std::nullopt;
}

struct PromptAnswer {
  bool done = false;
  bool dismissed = false;
  Variant result;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto* answer = static_cast<PromptAnswer*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
  gboolean dismissed = FALSE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  answer->dismissed = dismissed != FALSE;
  answer->result.reset(result);
  answer->done = true;
}

// Shows the service's prompt (to unlock, or to make a keyring) and waits for the user's answer:
// its result, or null when dismissed or failed (then `error` may say why).
Variant run_prompt(GDBusConnection* bus, const std::string& prompt, ErrorHolder& error) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  PromptAnswer answer;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kSecrets, kPromptInterface, "Completed", prompt.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, &answer, nullptr);
  if (call(bus, prompt.c_str(), kPromptInterface, "Prompt", g_variant_new("(s)", ""), "()",
           error)) {
    while (!answer.done) g_main_context_iteration(context, TRUE);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!answer.done || answer.dismissed) return nullptr;
  return std::move(answer.result);
}

// The objects of `paths` that are unlocked once the service (and the user, when it prompts)
// has answered.
std::vector<std::string> unlock(GDBusConnection* bus, const std::vector<std::string>& paths,
                                ErrorHolder& error) {
  const Variant reply = call(bus, kServicePath, kServiceInterface, "Unlock",
                             g_variant_new("(@ao)", path_list(paths)), "(aoo)", error);
  if (!reply) return {};
  GVariant* unlocked = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply.get(), "(@ao&o)", &unlocked, &prompt);
  const Variant unlocked_list(unlocked);
  if (std::string_view(prompt) == kNoObject) return paths_of(unlocked);
  const Variant result = run_prompt(bus, prompt, error);
  if (!result || !g_variant_is_of_type(result.get(), G_VARIANT_TYPE("ao"))) return {};
  return paths_of(result.get());
}

// An object path out of a call's answer or, when the service prompts first, out of the prompt's.
std::optional<std::string> path_or_prompt(GDBusConnection* bus, const gchar* path,
                                          const gchar* prompt, ErrorHolder& error) {
  if (std::string_view(prompt) == kNoObject) return std::string(path);
  const Variant result = run_prompt(bus, prompt, error);
  if (!result || !g_variant_is_of_type(result.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return std::nullopt;
  }
  return std::string(g_variant_get_string(result.get(), nullptr));
}

}  // namespace

struct SecretServiceCredentialStore::Connection {
  GDBusConnection* bus = nullptr;
  std::string session;
  // Empty for a service that only offers the "plain" transfer.
  std::optional<DhSecretSession> dh;

  ~Connection() {
    if (bus == nullptr) return;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  // Negotiates the encrypted transfer, or "plain" from a service without it.
  bool open_session(ErrorHolder& error) {
    if (auto offered = DhSecretSession::offer()) dh.emplace(std::move(*offered));
    if (dh) {
      const auto& mine = dh->public_key();
      const Variant reply =
          call(bus, kServicePath, kServiceInterface, "OpenSession",
               g_variant_new("(sv)", kDhAlgorithm, bytes_variant(mine.data(), mine.size())), "(vo)",
               error);
      if (reply) {
        GVariant* output = nullptr;
        const gchar* path = nullptr;
        g_variant_get(reply.get(), "(v&o)", &output, &path);
        const Variant output_value(output);
        if (!g_variant_is_of_type(output, G_VARIANT_TYPE_BYTESTRING) ||
            !dh->accept(bytes_of(output))) {
          return false;
        }
        session = path;
        return true;
      }
      if (!error.remote_is(kNotSupported)) return false;
      error.clear();
    }
    dh.reset();
    const Variant reply =
        call(bus, kServicePath, kServiceInterface, "OpenSession",
             g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", error);
    if (!reply) return false;
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(v&o)", nullptr, &path);
    session = path;
    return true;
  }

  // The (oayays) secret of one item.
  GVariant* encode(std::string_view secret) const {
    if (!dh) {
      static constexpr std::uint8_t kNone = 0;
      return g_variant_new(
          "(o@ay@ays)", session.c_str(), bytes_variant(&kNone, 0),
          bytes_variant(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()),
          kContentType);
    }
    const auto sealed = dh->seal(secret);
    if (!sealed) return nullptr;
    return g_variant_new("(o@ay@ays)", session.c_str(),
                         bytes_variant(sealed->iv.data(), sealed->iv.size()),
                         bytes_variant(sealed->value.data(), sealed->value.size()), kContentType);
  }

  std::optional<std::string> decode(GVariant* secret) const {
    GVariant* parameters = nullptr;
    GVariant* value = nullptr;
    g_variant_get(secret, "(&o@ay@ay&s)", nullptr, &parameters, &value, nullptr);
    const Variant parameters_value(parameters);
    const Variant value_value(value);
    const auto bytes = bytes_of(value);
    if (!dh) return std::string(bytes.begin(), bytes.end());
    return dh->open(bytes_of(parameters), bytes);
  }
};

std::expected<std::shared_ptr<SecretServiceCredentialStore>, CredentialError>
SecretServiceCredentialStore::open() {
  ErrorHolder error;
  auto connection = std::make_unique<Connection>();
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
  if (address != nullptr) {
    connection->bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error.error);
    g_free(address);
  }
  if (connection->bus != nullptr) {
    // A bus that goes away ends the keychain's calls, not the process.
    g_dbus_connection_set_exit_on_close(connection->bus, FALSE);
  }
  if (connection->bus == nullptr || !connection->open_session(error)) {
    return std::unexpected(error.take("the secret service can't be reached"));
  }
  return std::shared_ptr<SecretServiceCredentialStore>(
      new SecretServiceCredentialStore(std::move(connection)));
}

SecretServiceCredentialStore::SecretServiceCredentialStore(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

bool SecretServiceCredentialStore::encrypts_secrets() const { return connection_->dh.has_value(); }

std::expected<std::optional<std::string>, CredentialError> SecretServiceCredentialStore::read(
    std::string_view service, std::string_view account) {
  if (auto bad = bad_name(service, account)) return std::unexpected(*bad);
  std::lock_guard lock(mutex_);
  GDBusConnection* bus = connection_->bus;
  ErrorHolder error;
  const Variant found =
      call(bus, kServicePath, kServiceInterface, "SearchItems",
           g_variant_new("(@a{ss})", attributes(service, account)), "(aoao)", error);
  if (!found) return std::unexpected(error.take("the keychain item can't be read"));
  GVariant* unlocked_list = nullptr;
  GVariant* locked_list = nullptr;
  g_variant_get(found.get(), "(@ao@ao)", &unlocked_list, &locked_list);
  const Variant unlocked_value(unlocked_list);
  const Variant locked_value(locked_list);
  std::vector<std::string> unlocked = paths_of(unlocked_list);
  const std::vector<std::string> locked = paths_of(locked_list);
  // The first match, unlocked first; a locked one is unlocked (the service may prompt), and
  // stays unread when the user declines.
  if (unlocked.empty() && !locked.empty()) {
    unlocked = unlock(bus, {locked.front()}, error);
    if (error.error != nullptr)
      return std::unexpected(error.take("the keychain item can't be read"));
  }
  if (unlocked.empty()) return std::nullopt;
  const std::string item = unlocked.front();

  const Variant secrets =
      call(bus, kServicePath, kServiceInterface, "GetSecrets",
           g_variant_new("(@aoo)", path_list({item}), connection_->session.c_str()),
           "(a{o(oayays)})", error);
  if (!secrets) return std::unexpected(error.take("the keychain item can't be read"));
  GVariant* dict = g_variant_get_child_value(secrets.get(), 0);
  const Variant dict_value(dict);
  const Variant secret(g_variant_lookup_value(dict, item.c_str(), G_VARIANT_TYPE("(oayays)")));
  if (!secret) return std::nullopt;
  auto text = connection_->decode(secret.get());
  if (!text) {
    return std::unexpected(
        CredentialError{"the keychain item can't be read: its secret does not decrypt"});
  }
  return text;
}

std::expected<void, CredentialError> SecretServiceCredentialStore::write(std::string_view service,
                                                                         std::string_view account,
                                                                         std::string_view secret) {
  if (auto bad = bad_name(service, account)) return std::unexpected(*bad);
  std::lock_guard lock(mutex_);
  GDBusConnection* bus = connection_->bus;
  constexpr std::string_view kWhat = "the keychain item can't be written";
  ErrorHolder error;

  // The default collection, made (the service may prompt for its password) when there is none.
  const Variant alias = call(bus, kServicePath, kServiceInterface, "ReadAlias",
                             g_variant_new("(s)", "default"), "(o)", error);
  if (!alias) return std::unexpected(error.take(kWhat));
  const gchar* alias_path = nullptr;
  g_variant_get(alias.get(), "(&o)", &alias_path);
  std::string collection = alias_path;
  if (collection == kNoObject) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(kDefaultCollectionLabel));
    const Variant made = call(
        bus, kServicePath, kServiceInterface, "CreateCollection",
        g_variant_new("(@a{sv}s)", g_variant_builder_end(&properties), "default"), "(oo)", error);
    if (!made) return std::unexpected(error.take(kWhat));
    const gchar* path = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(made.get(), "(&o&o)", &path, &prompt);
    auto created = path_or_prompt(bus, path, prompt, error);
    if (!created || *created == kNoObject) {
      if (error.error == nullptr)
        return std::unexpected(
            CredentialError{std::string(kWhat) + ": the keyring was not created"});
      return std::unexpected(error.take(kWhat));
    }
    collection = *created;
  }

  const std::string label = std::string(service) + " " + std::string(account);
  // Replaces an item with the same attributes; a locked collection is unlocked once and tried
  // again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    GVariant* encoded = connection_->encode(secret);
    if (encoded == nullptr) {
      return std::unexpected(
          CredentialError{std::string(kWhat) + ": its secret can't be encrypted"});
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          attributes(service, account));
    const Variant made =
        call(bus, collection.c_str(), kCollectionInterface, "CreateItem",
             g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), encoded, TRUE),
             "(oo)", error);
    if (made) {
      const gchar* path = nullptr;
      const gchar* prompt = nullptr;
      g_variant_get(made.get(), "(&o&o)", &path, &prompt);
      auto item = path_or_prompt(bus, path, prompt, error);
      if (!item || *item == kNoObject) {
        if (error.error == nullptr)
          return std::unexpected(
              CredentialError{std::string(kWhat) + ": the item was not created"});
        return std::unexpected(error.take(kWhat));
      }
      return {};
    }
    if (attempt > 0 || !error.remote_is(kIsLocked)) break;
    error.clear();
    if (unlock(bus, {collection}, error).empty()) {
      if (error.error == nullptr)
        return std::unexpected(CredentialError{std::string(kWhat) + ": the keyring stays locked"});
      break;
    }
  }
  return std::unexpected(error.take(kWhat));
}

std::expected<void, CredentialError> SecretServiceCredentialStore::remove(
    std::string_view service, std::string_view account) {
  if (auto bad = bad_name(service, account)) return std::unexpected(*bad);
  std::lock_guard lock(mutex_);
  GDBusConnection* bus = connection_->bus;
  constexpr std::string_view kWhat = "the keychain item can't be deleted";
  ErrorHolder error;
  const Variant found =
      call(bus, kServicePath, kServiceInterface, "SearchItems",
           g_variant_new("(@a{ss})", attributes(service, account)), "(aoao)", error);
  if (!found) return std::unexpected(error.take(kWhat));
  GVariant* unlocked_list = nullptr;
  g_variant_get(found.get(), "(@ao@ao)", &unlocked_list, nullptr);
  const Variant unlocked_value(unlocked_list);
  // The unlocked matches; finding none is what the caller wanted.
  for (const auto& item : paths_of(unlocked_list)) {
    const Variant deleted =
        call(bus, item.c_str(), kItemInterface, "Delete", nullptr, "(o)", error);
    if (!deleted) return std::unexpected(error.take(kWhat));
    const gchar* prompt = nullptr;
    g_variant_get(deleted.get(), "(&o)", &prompt);
    if (std::string_view(prompt) != kNoObject) {
      run_prompt(bus, prompt, error);
      if (error.error != nullptr) return std::unexpected(error.take(kWhat));
    }
  }
  return {};
}

}  // namespace uvy::os
