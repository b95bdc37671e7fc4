#pragma once

// Minisign public keys and signatures, checked with OpenSSL's Ed25519.
//
// A public-key file: an "untrusted comment: ..." line, then the base64 of "Ed", the 8-byte key id
// and the 32-byte key. A signature file: an "untrusted comment: ..." line; the base64 of the
// algorithm ("Ed": over the bytes themselves, "ED": over their BLAKE2b-512 hash), the key id and
// the 64-byte signature; a "trusted comment: ..." line; the base64 of the 64-byte global
// signature over the signature followed by the trusted comment's text.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/types.hpp"

namespace uvy::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the bytes
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict base64 (standard alphabet, padded); blanks and line breaks are refused.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The public-key file's text, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The form the configuration carries: the base64 of the whole public-key file.
Result<PublicKey> decode_public_key(std::string_view base64_of_file);

Result<Signature> parse_signature(std::string_view file_text);
// The form an update manifest carries: the base64 of the whole signature file.
Result<Signature> decode_signature(std::string_view base64_of_file);

// The key id, the signature over the bytes and the global signature over the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> data);

// Error texts of verify.
inline constexpr std::string_view kOtherKeyText =
    "the update was signed with another key than the configured one";
inline constexpr std::string_view kBadSignatureText = "the update's signature does not verify";
inline constexpr std::string_view kBadTrustedCommentText =
    "the update signature's trusted comment does not verify";

}  // namespace uvy::shell::minisign
