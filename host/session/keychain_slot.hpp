#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/credential_store.hpp"

namespace uvy::host {

// The keychain item's service: the application identifier.
inline constexpr std::string_view kKeychainService = "com.brindlecove.uvy.desktop";

// "session@" followed by the service's host, so that each service keeps its own session.
std::string session_keychain_account(std::string_view service_host);

struct KeychainRead {
  enum class Kind : std::uint8_t { Text, NoEntry, Failure };
  Kind kind = Kind::Failure;
  std::string text;  // with Text only
};

// Where the session record lives: one item of the system keychain, or, when the keychain could
// not be opened, a text in memory that lasts until the program quits. Calls block; the session
// store runs them on the blocking pool.
class KeychainSlot {
 public:
  static std::shared_ptr<KeychainSlot> keychain(std::shared_ptr<os::CredentialStore> store,
                                                std::string_view service_host);
  static std::shared_ptr<KeychainSlot> memory();

  KeychainSlot(std::shared_ptr<os::CredentialStore> store, std::string account, bool in_memory);

  KeychainRead read() const;
  bool write(std::string_view text) const;
  // True also when there was no item.
  bool remove() const;

  bool in_memory() const { return in_memory_; }
  const std::string& account() const { return account_; }

 private:
  std::shared_ptr<os::CredentialStore> store_;
  std::string account_;
  bool in_memory_;
};

}  // namespace uvy::host
