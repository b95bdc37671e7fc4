#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace uvy::os {

// A keychain call that failed. `detail` names what went wrong for a log line; it never holds the
// secret.
struct CredentialError {
  std::string detail;
};

// The system keychain, reduced to what the program needs: one generic-password item named by a
// service and an account. Calls may block (a keychain can wait on a daemon or a prompt), so
// callers run them on the blocking pool. Implementations are safe to call from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The item's text; nullopt when no item exists; an error for any other failure.
  virtual std::expected<std::optional<std::string>, CredentialError> read(
      std::string_view service, std::string_view account) = 0;
  // Creates the item or replaces its text.
  virtual std::expected<void, CredentialError> write(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) = 0;
  // Deletes the item; finding no item is success.
  virtual std::expected<void, CredentialError> remove(std::string_view service,
                                                      std::string_view account) = 0;
};

// Items held in process memory only, for when the system keychain cannot be opened: they last
// until the program quits.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, CredentialError> read(
      std::string_view service, std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view service,
                                              std::string_view account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
};

}  // namespace uvy::os
