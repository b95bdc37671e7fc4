#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/credential_store.hpp"

namespace uvy::os {

// The system keychain on Linux: generic-password items of the Secret Service (gnome-keyring,
// KeePassXC, ...) in its default collection, found by the attributes "service" and "account".
// It speaks the service's D-Bus interface through GDBus on a connection of its own, secrets
// encrypted on the way (plain only with a service that offers nothing else).
class SecretServiceCredentialStore final : public CredentialStore {
 public:
  // Connects to the Secret Service on the session bus; an error when none answers.
  static std::expected<std::shared_ptr<SecretServiceCredentialStore>, CredentialError> open();

  ~SecretServiceCredentialStore() override;
  SecretServiceCredentialStore(const SecretServiceCredentialStore&) = delete;
  SecretServiceCredentialStore& operator=(const SecretServiceCredentialStore&) = delete;

  std::expected<std::optional<std::string>, CredentialError> read(
      std::string_view service, std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view service,
                                              std::string_view account) override;

  // False when the service only offered the plain transfer.
  bool encrypts_secrets() const;

 private:
  struct Connection;
  explicit SecretServiceCredentialStore(std::unique_ptr<Connection> connection);

  // One call at a time: keychain calls are rare, and the service's proxy is shared.
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace uvy::os
