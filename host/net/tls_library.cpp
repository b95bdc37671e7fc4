// The per-library loaders are the only way to load the error texts after their once-only
// set-up was skipped; OpenSSL 3 keeps them, deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "host/net/tls_library.hpp"

#include <openssl/asn1err.h>
#include <openssl/asyncerr.h>
#include <openssl/bioerr.h>
#include <openssl/bnerr.h>
#include <openssl/buffererr.h>
#include <openssl/cmserr.h>
#include <openssl/comperr.h>
#include <openssl/conferr.h>
#include <openssl/crypto.h>
#include <openssl/cryptoerr.h>
#include <openssl/cterr.h>
#include <openssl/dherr.h>
#include <openssl/dsaerr.h>
#include <openssl/ecerr.h>
#include <openssl/engineerr.h>
#include <openssl/err.h>
#include <openssl/evperr.h>
#include <openssl/kdferr.h>
#include <openssl/objectserr.h>
#include <openssl/ocsperr.h>
#include <openssl/pemerr.h>
#include <openssl/pkcs12err.h>
#include <openssl/pkcs7err.h>
#include <openssl/randerr.h>
#include <openssl/rsaerr.h>
#include <openssl/ssl.h>
#include <openssl/sslerr.h>
#include <openssl/storeerr.h>
#include <openssl/tserr.h>
#include <openssl/uierr.h>
#include <openssl/x509err.h>
#include <openssl/x509v3err.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace uvy::host {
namespace {

void load_error_texts() {
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    using Loader = int (*)();
    constexpr std::array<Loader, 30> kLoaders = {
        ERR_load_ERR_strings,    ERR_load_SSL_strings,    ERR_load_ASN1_strings,
        ERR_load_ASYNC_strings,  ERR_load_BIO_strings,    ERR_load_BN_strings,
        ERR_load_BUF_strings,    ERR_load_CMS_strings,    ERR_load_COMP_strings,
        ERR_load_CONF_strings,   ERR_load_CRYPTO_strings, ERR_load_CT_strings,
        ERR_load_DH_strings,     ERR_load_DSA_strings,    ERR_load_EC_strings,
        ERR_load_ENGINE_strings, ERR_load_EVP_strings,    ERR_load_KDF_strings,
        ERR_load_OBJ_strings,    ERR_load_OCSP_strings,   ERR_load_OSSL_STORE_strings,
        ERR_load_PEM_strings,    ERR_load_PKCS12_strings, ERR_load_PKCS7_strings,
        ERR_load_RAND_strings,   ERR_load_RSA_strings,    ERR_load_TS_strings,
        ERR_load_UI_strings,     ERR_load_X509V3_strings, ERR_load_X509_strings,
    };
    for (const Loader load : kLoaders) load();
  });
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The length of an unreadable error at `at` ("error:" already there), else 0: eight hex
// digits, a library name or number, an empty function and "reason(N)".
std::size_t unreadable_length(std::string_view text, std::size_t at) {
  std::size_t i = at + 6;
  for (std::size_t end = i + 8; i < end; ++i) {
    if (i >= text.size() || !is_hex(text[i])) return 0;
  }
  if (i >= text.size() || text[i] != ':') return 0;
  const auto functions = text.find("::", i + 1);
  if (functions == std::string_view::npos) return 0;
  constexpr std::string_view kReason = "reason(";
  if (text.substr(functions + 2, kReason.size()) != kReason) return 0;
  i = functions + 2 + kReason.size();
  const std::size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == digits || i >= text.size() || text[i] != ')') return 0;
  return i + 1 - at;
}

}  // namespace

void init_tls_library() {
  static std::once_flag done;
  std::call_once(done, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                         OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ENGINE_ALL_BUILTIN,
                     nullptr);
  });
}

std::string readable_tls_errors(std::string text) {
  constexpr std::string_view kError = "error:";
  for (std::size_t at = text.find(kError); at != std::string::npos;
       at = text.find(kError, at + kError.size())) {
    const std::size_t length = unreadable_length(text, at);
    if (length == 0) continue;
    load_error_texts();
    const unsigned long code = std::strtoul(text.c_str() + at + kError.size(), nullptr, 16);
    std::array<char, 256> readable{};
    ERR_error_string_n(code, readable.data(), readable.size());
    text.replace(at, length, readable.data());
  }
  return text;
}

}  // namespace uvy::host
