// The update feed: the manifest, the versions it offers and the minisign signature it carries.
// The harness signs one payload with a fixed test key; no other signature may verify.
#include <openssl/evp.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/config/identity.hpp"
#include "fuzz/support/check.hpp"
#include "platform/shell/plugins/minisign.hpp"
#include "platform/shell/plugins/updater.hpp"

namespace {

using namespace uvy;
namespace minisign = shell::minisign;

constexpr std::string_view kPayload = "uvy-desktop update payload";
constexpr std::string_view kTrustedComment = "timestamp:1767225600\tfile:uvy-desktop";

std::array<std::uint8_t, 64> sign(EVP_PKEY* key, std::string_view bytes) {
  std::array<std::uint8_t, 64> out{};
  std::size_t length = out.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  FUZZ_CHECK(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1);
  FUZZ_CHECK(EVP_DigestSign(context, out.data(), &length,
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size()) == 1);
  EVP_MD_CTX_free(context);
  return out;
}

struct Signed {
  minisign::PublicKey key;
  minisign::Signature signature;
};

// A fixed seed, so that seed inputs can carry the valid signature.
const Signed& signed_payload() {
  static const Signed made = [] {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EVP_PKEY* key =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    FUZZ_CHECK(key != nullptr);
    Signed out;
    std::size_t length = out.key.key.size();
    FUZZ_CHECK(EVP_PKEY_get_raw_public_key(key, out.key.key.data(), &length) == 1);
    out.key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    out.signature.key_id = out.key.key_id;
    out.signature.signature = sign(key, kPayload);
    out.signature.trusted_comment = std::string(kTrustedComment);
    std::string global(out.signature.signature.begin(), out.signature.signature.end());
    global += kTrustedComment;
    out.signature.global_signature = sign(key, global);
    EVP_PKEY_free(key);
    return out;
  }();
  return made;
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void check_versions(std::string_view offered, std::string_view current) {
  const auto a = app::config::parse_semver(offered);
  const auto b = app::config::parse_semver(current);
  if (a) {
    const auto again = app::config::parse_semver(a->to_string());
    FUZZ_CHECK(again && again->to_string() == a->to_string());
    FUZZ_CHECK(app::config::compare_semver(*a, *again) == std::strong_ordering::equal);
  }
  if (a && b) {
    const auto ab = app::config::compare_semver(*a, *b);
    const auto ba = app::config::compare_semver(*b, *a);
    FUZZ_CHECK((ab == std::strong_ordering::less) == (ba == std::strong_ordering::greater));
    FUZZ_CHECK((ab == std::strong_ordering::equal) == (ba == std::strong_ordering::equal));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string current = provider.ConsumeRandomLengthString(40);
  const std::string body = provider.ConsumeRemainingBytesAsString();

  const auto update = shell::parse_update_manifest(body);
  if (!update) {
    // The signature file alone, as a second way in.
    if (auto file = minisign::parse_signature(body)) {
      if (minisign::verify(
              signed_payload().key, *file,
              std::span(reinterpret_cast<const std::uint8_t*>(kPayload.data()), kPayload.size()))) {
        FUZZ_CHECK(same(*file, signed_payload().signature));
      }
    }
    (void)minisign::parse_public_key(body);
    return 0;
  }
  check_versions(update->version, current);
  (void)shell::fill_update_url(update->download_url, "linux", "x86_64", current);

  if (auto decoded = minisign::base64_decode(update->signature)) {
    FUZZ_CHECK(minisign::base64_encode(*decoded) == update->signature);
  }
  const auto signature = minisign::decode_signature(update->signature);
  if (!signature) return 0;
  const std::string_view payload = update->notes ? std::string_view(*update->notes) : kPayload;
  const auto verified = minisign::verify(
      signed_payload().key, *signature,
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  if (verified) {
    FUZZ_CHECK(payload == kPayload);
    FUZZ_CHECK(same(*signature, signed_payload().signature));
  }
  return 0;
}
