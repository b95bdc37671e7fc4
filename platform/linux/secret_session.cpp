#include "platform/linux/secret_session.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace uvy::os {

namespace {

constexpr std::size_t kGroupBytes = 128;
constexpr std::size_t kBlock = 16;

struct BnFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

Bn group_prime() { return Bn(BN_get_rfc2409_prime_1024(nullptr)); }

// base^exponent mod prime, the exponent being secret.
Bn power(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* prime) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn out(BN_new());
  if (!ctx || !out) return nullptr;
  if (BN_mod_exp_mont_consttime(out.get(), base, exponent, prime, ctx.get(), nullptr) != 1) {
    return nullptr;
  }
  return out;
}

}  // namespace

struct DhSecretSession::Private {
  Bn exponent;
};

DhSecretSession::DhSecretSession(std::unique_ptr<Private> secret,
                                 std::vector<std::uint8_t> public_key)
    : private_(std::move(secret)), public_key_(std::move(public_key)) {}

DhSecretSession::DhSecretSession(DhSecretSession&& other) noexcept
    : private_(std::move(other.private_)),
      public_key_(std::move(other.public_key_)),
      key_(other.key_),
      keyed_(other.keyed_) {
  OPENSSL_cleanse(other.key_.data(), other.key_.size());
  other.keyed_ = false;
}

DhSecretSession::~DhSecretSession() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::optional<DhSecretSession> DhSecretSession::offer() {
  const Bn prime = group_prime();
  Bn generator(BN_new());
  Bn range(BN_new());
  Bn exponent(BN_secure_new());
  if (!prime || !generator || !range || !exponent) return std::nullopt;
  // An exponent in [2, p - 2].
  if (BN_set_word(generator.get(), 2) != 1 || BN_copy(range.get(), prime.get()) == nullptr ||
      BN_sub_word(range.get(), 3) != 1 || BN_priv_rand_range(exponent.get(), range.get()) != 1 ||
      BN_add_word(exponent.get(), 2) != 1) {
    return std::nullopt;
  }
  BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
  const Bn mine = power(generator.get(), exponent.get(), prime.get());
  if (!mine) return std::nullopt;
  std::vector<std::uint8_t> public_key(static_cast<std::size_t>(BN_num_bytes(mine.get())));
  BN_bn2bin(mine.get(), public_key.data());
  auto secret = std::make_unique<Private>();
  secret->exponent = std::move(exponent);
  return DhSecretSession(std::move(secret), std::move(public_key));
}

bool DhSecretSession::accept(std::span<const std::uint8_t> peer) {
  const Bn prime = group_prime();
  Bn theirs(BN_bin2bn(peer.data(), static_cast<int>(peer.size()), nullptr));
  Bn upper(BN_dup(prime.get()));
  if (!prime || !theirs || !upper || BN_sub_word(upper.get(), 1) != 1) return false;
  // 1 < y < p - 1: the values that would give away the shared one are refused.
  if (BN_cmp(theirs.get(), BN_value_one()) <= 0 || BN_cmp(theirs.get(), upper.get()) >= 0) {
    return false;
  }
  const Bn shared = power(theirs.get(), private_->exponent.get(), prime.get());
  if (!shared) return false;
  std::array<std::uint8_t, kGroupBytes> input{};
  if (BN_bn2binpad(shared.get(), input.data(), static_cast<int>(input.size())) < 0) return false;

  bool derived = false;
  if (EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr)) {
    if (EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf)) {
      char digest[] = "SHA256";
      const OSSL_PARAM params[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
          OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, input.data(), input.size()),
          OSSL_PARAM_construct_end(),
      };
      derived = EVP_KDF_derive(ctx, key_.data(), key_.size(), params) == 1;
      EVP_KDF_CTX_free(ctx);
    }
    EVP_KDF_free(kdf);
  }
  OPENSSL_cleanse(input.data(), input.size());
  keyed_ = derived;
  return derived;
}

std::optional<DhSecretSession::Sealed> DhSecretSession::seal(std::string_view secret) const {
  if (!keyed_) return std::nullopt;
  Sealed sealed;
  sealed.iv.resize(kBlock);
  if (RAND_bytes(sealed.iv.data(), static_cast<int>(kBlock)) != 1) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  sealed.value.resize(secret.size() + kBlock);
  int written = 0;
  int last = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_.data(), sealed.iv.data()) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), sealed.value.data(), &written,
                        reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), sealed.value.data() + written, &last) != 1) {
    return std::nullopt;
  }
  sealed.value.resize(static_cast<std::size_t>(written + last));
  return sealed;
}

std::optional<std::string> DhSecretSession::open(std::span<const std::uint8_t> iv,
                                                 std::span<const std::uint8_t> value) const {
  if (!keyed_ || iv.size() != kBlock || value.empty() || value.size() % kBlock != 0) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::string plain(value.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0;
  int last = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_.data(), iv.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &written, value.data(), static_cast<int>(value.size())) !=
          1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(written + last));
  return plain;
}

}  // namespace uvy::os
