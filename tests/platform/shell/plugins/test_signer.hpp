#pragma once

// Minisign keys and signatures made at test time with OpenSSL, so no private key is ever kept.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/plugins/minisign.hpp"

namespace uvy::shell::testing {

class TestSigner {
 public:
  TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_) throw std::runtime_error("no Ed25519 key");
    std::size_t size = public_key_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &size);
    RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
  }

  const minisign::KeyId& key_id() const { return key_id_; }

  // The configuration's form: base64 of the two-line public-key file.
  std::string public_key_setting() const { return minisign::base64_encode(public_key_file()); }

  std::string public_key_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    return "untrusted comment: minisign public key\n" + minisign::base64_encode(raw) + "\n";
  }

  struct SignOptions {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1767225600\tfile:uvy-update.bin";
    // Replaces the trusted comment after the global signature was made over the first one.
    std::optional<std::string> forged_trusted_comment;
    // Another key id in the signature line (the signature itself stays this key's).
    std::optional<minisign::KeyId> claimed_key_id;
  };

  // The signature file's text.
  std::string signature_file(std::string_view data, const SignOptions& options) const {
    std::vector<std::uint8_t> message(data.begin(), data.end());
    if (options.prehashed) {
      std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
      unsigned int size = 0;
      EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr);
      digest.resize(size);
      message = digest;
    }
    auto signature = sign(message);
    const auto& id = options.claimed_key_id ? *options.claimed_key_id : key_id_;
    std::string line = options.prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
    global_message.insert(global_message.end(), options.trusted_comment.begin(),
                          options.trusted_comment.end());
    auto global = sign(global_message);
    return "untrusted comment: signature from a test key\n" + minisign::base64_encode(line) +
           "\ntrusted comment: " +
           options.forged_trusted_comment.value_or(options.trusted_comment) + "\n" +
           minisign::base64_encode(global) + "\n";
  }

  // The manifest's form: base64 of the signature file.
  std::string signature(std::string_view data, const SignOptions& options) const {
    return minisign::base64_encode(signature_file(data, options));
  }
  std::string signature(std::string_view data) const { return signature(data, SignOptions{}); }

 private:
  struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };

  std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::vector<std::uint8_t> out(64);
    std::size_t size = out.size();
    EVP_DigestSign(ctx.get(), out.data(), &size, message.data(), message.size());
    return out;
  }

  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  std::array<std::uint8_t, 32> public_key_{};
  minisign::KeyId key_id_{};
};

}  // namespace uvy::shell::testing
