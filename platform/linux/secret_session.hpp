#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uvy::os {

// The Secret Service's encrypted transfer, "dh-ietf1024-sha256-aes128-cbc-pkcs7": a
// Diffie-Hellman exchange in the 1024-bit group of RFC 2409, HKDF-SHA256 of the shared value
// (padded to the group's size, no salt, no info) to an AES-128 key, and AES-CBC with PKCS#7
// padding under a fresh IV per secret. Secrets then never cross the bus in clear.
class DhSecretSession {
 public:
  // A fresh key pair; nullopt when the random source fails.
  static std::optional<DhSecretSession> offer();

  ~DhSecretSession();
  DhSecretSession(DhSecretSession&& other) noexcept;
  DhSecretSession& operator=(DhSecretSession&&) = delete;
  DhSecretSession(const DhSecretSession&) = delete;
  DhSecretSession& operator=(const DhSecretSession&) = delete;

  // Ours, big-endian without leading zeros, as the service takes it.
  const std::vector<std::uint8_t>& public_key() const { return public_key_; }
  // Derives the key from the service's public value; false for a value outside the group.
  bool accept(std::span<const std::uint8_t> peer);

  struct Sealed {
    std::vector<std::uint8_t> iv;
    std::vector<std::uint8_t> value;
  };
  std::optional<Sealed> seal(std::string_view secret) const;
  // Nullopt for a wrong IV size or padding.
  std::optional<std::string> open(std::span<const std::uint8_t> iv,
                                  std::span<const std::uint8_t> value) const;

 private:
  struct Private;
  DhSecretSession(std::unique_ptr<Private> secret, std::vector<std::uint8_t> public_key);

  std::unique_ptr<Private> private_;
  std::vector<std::uint8_t> public_key_;
  std::array<std::uint8_t, 16> key_{};
  bool keyed_ = false;
};

}  // namespace uvy::os
