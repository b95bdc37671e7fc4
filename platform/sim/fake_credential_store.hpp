#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/credential_store.hpp"

namespace uvy::sim {

enum class CredentialOp : std::uint8_t { Read, Write, Remove };

// A keychain for tests: items in memory, and per operation a switch that makes calls fail and a
// gate that keeps calls waiting until the test lets them go, so that a test can act while a
// keychain call is in flight.
class FakeCredentialStore final : public os::CredentialStore {
 public:
  std::expected<std::optional<std::string>, os::CredentialError> read(
      std::string_view service, std::string_view account) override;
  std::expected<void, os::CredentialError> write(std::string_view service, std::string_view account,
                                                 std::string_view secret) override;
  std::expected<void, os::CredentialError> remove(std::string_view service,
                                                  std::string_view account) override;

  // Calls of `op` fail (without touching the items) while the switch is on; checked when a call
  // passes its gate.
  void set_failing(CredentialOp op, bool failing);
  // Calls of `op` wait until `release`; a held read then answers what it found when it came in.
  void hold(CredentialOp op);
  void release(CredentialOp op);
  void release_all();
  // Waits until at least `count` calls of `op` are waiting at the gate; false after `timeout`.
  bool wait_until_held(CredentialOp op, std::size_t count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Calls made so far, failed ones included.
  std::size_t calls(CredentialOp op) const;
  std::optional<std::string> item(std::string_view service, std::string_view account) const;
  void put(std::string_view service, std::string_view account, std::string_view secret);

 private:
  struct Gate {
    bool failing = false;
    bool held = false;
    std::size_t waiting = 0;
    std::size_t calls = 0;
  };
  // Counts the call, waits at the gate, and answers whether it is to fail.
  bool pass_gate(std::unique_lock<std::mutex>& lock, CredentialOp op);
  Gate& gate(CredentialOp op) { return gates_[static_cast<std::size_t>(op)]; }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Gate, 3> gates_{};
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
};

}  // namespace uvy::sim
