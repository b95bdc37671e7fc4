#include "host/net/http_transport.hpp"

#include <string_view>

namespace uvy::host {

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Delete:
      return "DELETE";
    case HttpMethod::Patch:
      return "PATCH";
  }
  return "GET";
}

bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t' || (c >= 32 && c != 127)) continue;
    return false;
  }
  return true;
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace uvy::host
