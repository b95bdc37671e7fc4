#include "tools/dev-service/test_ca.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

namespace uvy::dev {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (itself when no issuer).
Cert new_cert(EVP_PKEY* key, const std::string& common_name, long serial, X509* issuer,
              EVP_PKEY* issuer_key, const std::vector<std::pair<int, std::string>>& extensions) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // An hour of slack either side of now keeps small clock differences harmless.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : extensions) {
    if (!add_extension(cert.get(), signer, nid, value)) return nullptr;
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

bool write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "wx");
  if (file == nullptr) return false;
  const bool ok = cert != nullptr
                      ? PEM_write_X509(file, cert) == 1
                      : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(file) == 0 && ok;
}

std::string alt_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    in_addr address{};
    if (!out.empty()) out += ",";
    out += (inet_pton(AF_INET, name.c_str(), &address) == 1 ? "IP:" : "DNS:") + name;
  }
  return out;
}

}  // namespace

std::expected<TestCa, std::string> TestCa::create(const std::vector<std::string>& server_names) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "uvy-test-ca-XXXXXX");
  if (mkdtemp(dir_template.data()) == nullptr) {
    return std::unexpected("cannot make a folder for the test CA");
  }
  TestCa ca;
  ca.dir_ = dir_template;
  ca.ca_file_ = ca.dir_ / "ca.pem";
  ca.cert_file_ = ca.dir_ / "server.pem";
  ca.key_file_ = ca.dir_ / "server.key";

  const Key ca_key = new_key();
  const Key server_key = new_key();
  if (!ca_key || !server_key) return std::unexpected("cannot make the test keys");
  const Cert ca_cert = new_cert(ca_key.get(), "UVY Test CA", 1, nullptr, ca_key.get(),
                                {{NID_basic_constraints, "critical,CA:TRUE"},
                                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                 {NID_subject_key_identifier, "hash"}});
  if (!ca_cert) return std::unexpected("cannot make the test CA certificate");
  std::vector<std::pair<int, std::string>> server_extensions = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_authority_key_identifier, "keyid:always"}};
  if (!server_names.empty()) {
    server_extensions.push_back({NID_subject_alt_name, alt_names(server_names)});
  }
  const Cert server_cert =
      new_cert(server_key.get(), server_names.empty() ? "server" : server_names.front(), 2,
               ca_cert.get(), ca_key.get(), server_extensions);
  if (!server_cert) return std::unexpected("cannot make the test server certificate");

  if (!write_pem(ca.ca_file_, ca_cert.get(), nullptr) ||
      !write_pem(ca.cert_file_, server_cert.get(), nullptr) ||
      !write_pem(ca.key_file_, nullptr, server_key.get())) {
    return std::unexpected("cannot write the test certificates");
  }
  return ca;
}

TestCa::TestCa(TestCa&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      ca_file_(std::move(other.ca_file_)),
      cert_file_(std::move(other.cert_file_)),
      key_file_(std::move(other.key_file_)) {}

TestCa& TestCa::operator=(TestCa&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    dir_ = std::exchange(other.dir_, {});
    ca_file_ = std::move(other.ca_file_);
    cert_file_ = std::move(other.cert_file_);
    key_file_ = std::move(other.key_file_);
  }
  return *this;
}

TestCa::~TestCa() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace uvy::dev
