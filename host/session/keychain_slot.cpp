#include "host/session/keychain_slot.hpp"

namespace uvy::host {

std::string session_keychain_account(std::string_view service_host) {
  return "session@" + std::string(service_host);
}

std::shared_ptr<KeychainSlot> KeychainSlot::keychain(std::shared_ptr<os::CredentialStore> store,
                                                     std::string_view service_host) {
  return std::make_shared<KeychainSlot>(std::move(store), session_keychain_account(service_host),
                                        false);
}

std::shared_ptr<KeychainSlot> KeychainSlot::memory() {
  return std::make_shared<KeychainSlot>(std::make_shared<os::MemoryCredentialStore>(),
                                        std::string(), true);
}

KeychainSlot::KeychainSlot(std::shared_ptr<os::CredentialStore> store, std::string account,
                           bool in_memory)
    : store_(std::move(store)), account_(std::move(account)), in_memory_(in_memory) {}

KeychainRead KeychainSlot::read() const {
  auto answer = store_->read(kKeychainService, account_);
  if (!answer) return {KeychainRead::Kind::Failure, {}};
  if (!*answer) return {KeychainRead::Kind::NoEntry, {}};
  return {KeychainRead::Kind::Text, std::move(**answer)};
}

bool KeychainSlot::write(std::string_view text) const {
  return store_->write(kKeychainService, account_, text).has_value();
}

bool KeychainSlot::remove() const { return store_->remove(kKeychainService, account_).has_value(); }

}  // namespace uvy::host
