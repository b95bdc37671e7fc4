#include "platform/os/credential_store.hpp"

namespace uvy::os {

namespace {

std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

std::expected<std::optional<std::string>, CredentialError> MemoryCredentialStore::read(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(key_of(service, account));
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::expected<void, CredentialError> MemoryCredentialStore::write(std::string_view service,
                                                                  std::string_view account,
                                                                  std::string_view secret) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(key_of(service, account), std::string(secret));
  return {};
}

std::expected<void, CredentialError> MemoryCredentialStore::remove(std::string_view service,
                                                                   std::string_view account) {
  std::lock_guard lock(mutex_);
  items_.erase(key_of(service, account));
  return {};
}

}  // namespace uvy::os
