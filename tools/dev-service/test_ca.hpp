#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {

// A throw-away certificate authority and one server certificate signed by it, written as PEM
// files into a fresh temporary folder that is removed with the object. Made at run time so that
// no certificate or key is ever kept in the repository.
class TestCa {
 public:
  // Names that read as IPv4 addresses become IP entries of the server certificate, the others
  // DNS entries.
  static std::expected<TestCa, std::string> create(const std::vector<std::string>& server_names = {
                                                       "localhost", "127.0.0.1"});

  TestCa(TestCa&& other) noexcept;
  TestCa& operator=(TestCa&& other) noexcept;
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;
  ~TestCa();

  // The CA certificate that clients trust.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& cert_file() const { return cert_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }
  TlsFiles server_files() const { return {cert_file_, key_file_}; }

 private:
  TestCa() = default;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;
};

}  // namespace uvy::dev
