#include "platform/sim/fake_credential_store.hpp"

namespace uvy::sim {

namespace {

std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

os::CredentialError injected() { return os::CredentialError{"injected keychain failure"}; }

}  // namespace

bool FakeCredentialStore::pass_gate(std::unique_lock<std::mutex>& lock, CredentialOp op) {
  Gate& g = gate(op);
  ++g.calls;
  ++g.waiting;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !g.held; });
  --g.waiting;
  return g.failing;
}

std::expected<std::optional<std::string>, os::CredentialError> FakeCredentialStore::read(
    std::string_view service, std::string_view account) {
  std::unique_lock lock(mutex_);
  // A held read answers what the item held when the call came in, as a slow keychain that has
  // already fetched the text would.
  std::optional<std::string> text;
  if (const auto found = items_.find(key_of(service, account)); found != items_.end()) {
    text = found->second;
  }
  if (pass_gate(lock, CredentialOp::Read)) return std::unexpected(injected());
  return text;
}

std::expected<void, os::CredentialError> FakeCredentialStore::write(std::string_view service,
                                                                    std::string_view account,
                                                                    std::string_view secret) {
  std::unique_lock lock(mutex_);
  if (pass_gate(lock, CredentialOp::Write)) return std::unexpected(injected());
  items_.insert_or_assign(key_of(service, account), std::string(secret));
  return {};
}

std::expected<void, os::CredentialError> FakeCredentialStore::remove(std::string_view service,
                                                                     std::string_view account) {
  std::unique_lock lock(mutex_);
  if (pass_gate(lock, CredentialOp::Remove)) return std::unexpected(injected());
  items_.erase(key_of(service, account));
  return {};
}

void FakeCredentialStore::set_failing(CredentialOp op, bool failing) {
  std::lock_guard lock(mutex_);
  gate(op).failing = failing;
}

void FakeCredentialStore::hold(CredentialOp op) {
  std::lock_guard lock(mutex_);
  gate(op).held = true;
}

void FakeCredentialStore::release(CredentialOp op) {
  std::lock_guard lock(mutex_);
  gate(op).held = false;
  changed_.notify_all();
}

void FakeCredentialStore::release_all() {
  std::lock_guard lock(mutex_);
  for (Gate& g : gates_) g.held = false;
  changed_.notify_all();
}

bool FakeCredentialStore::wait_until_held(CredentialOp op, std::size_t count,
                                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return gate(op).held && gate(op).waiting >= count; });
}

std::size_t FakeCredentialStore::calls(CredentialOp op) const {
  std::lock_guard lock(mutex_);
  return gates_[static_cast<std::size_t>(op)].calls;
}

std::optional<std::string> FakeCredentialStore::item(std::string_view service,
                                                     std::string_view account) const {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(key_of(service, account));
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

void FakeCredentialStore::put(std::string_view service, std::string_view account,
                              std::string_view secret) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(key_of(service, account), std::string(secret));
}

}  // namespace uvy::sim
