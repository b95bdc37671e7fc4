#include "host/multipart/multipart.hpp"

#include <array>
#include <cstdint>

#include "core/text/utf.hpp"
#include "host/multipart/base64.hpp"

namespace uvy::host {

namespace {

constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxFileNameChars = 128;
constexpr std::size_t kMaxContentTypeChars = 100;

IpcError too_large() {
  return IpcError{IpcErrorKind::TooLarge, "The request is too large.", std::nullopt, std::nullopt};
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool is_content_type_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

bool valid_name(std::string_view name, std::size_t max_chars) {
  if (name.empty() || name.size() > max_chars) return false;
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool valid_content_type_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (!is_content_type_char(c)) return false;
  }
  return true;
}

bool valid_content_type(std::string_view type) {
  if (text::scalar_count(type) > kMaxContentTypeChars) return false;
  const auto slash = type.find('/');
  if (slash == std::string_view::npos) return false;
  return valid_content_type_part(type.substr(0, slash)) &&
         valid_content_type_part(type.substr(slash + 1));
}

}  // namespace

std::string new_multipart_boundary(const runtime::RandomSource& random) {
  std::array<std::uint8_t, 12> bytes{};
  if (!random || !random(bytes)) bytes.fill(0);
  constexpr char kHex[] = "0123456789abcdef";
  std::string boundary = "uvy-";
  for (std::uint8_t b : bytes) {
    boundary += kHex[b >> 4];
    boundary += kHex[b & 0x0f];
  }
  return boundary;
}

std::string new_multipart_boundary() {
  return new_multipart_boundary(runtime::system_random_source());
}

std::expected<MultipartBody, IpcError> build_multipart_body(const ProxyBody& body,
                                                            std::string_view boundary) {
  if (const auto* json = std::get_if<ProxyBody::Json>(&body.value)) {
    if (json->text.size() > kMaxRequestBodyBytes) return std::unexpected(too_large());
    return MultipartBody{json->text, "application/json"};
  }
  const auto& parts = std::get<ProxyBody::Multipart>(body.value).parts;
  if (parts.empty() || parts.size() > kMaxFormParts) {
    return std::unexpected(bad_request_error("A form has one to eight parts."));
  }

  std::string out;
  for (const ProxyPart& part : parts) {
    if (!valid_name(part.name, kMaxNameChars)) {
      return std::unexpected(bad_request_error("A form field's name is invalid."));
    }
    if (part.text.has_value() == part.base64.has_value()) {
      return std::unexpected(bad_request_error("A form field is text or a file."));
    }
    std::string decoded;
    const std::string* data = nullptr;
    if (part.base64) {
      // Counted in characters; anything outside the alphabet fails decoding below anyway.
      if (part.base64->size() > kMaxBase64Chars &&
          text::scalar_count(*part.base64) > kMaxBase64Chars) {
        return std::unexpected(too_large());
      }
      auto bytes = decode_base64_strict(*part.base64);
      if (!bytes) return std::unexpected(bad_request_error("A file part isn't base64."));
      decoded = std::move(*bytes);
      data = &decoded;
    } else {
      data = &*part.text;
    }
    if (data->find(boundary) != std::string::npos) {
      return std::unexpected(bad_request_error("The form's boundary appears in its data."));
    }

    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += part.name;
    out += '"';
    if (part.filename) {
      if (!valid_name(*part.filename, kMaxFileNameChars)) {
        return std::unexpected(bad_request_error("A file name is invalid."));
      }
      out += "; filename=\"";
      out += *part.filename;
      out += '"';
    }
    out += "\r\n";
    if (part.content_type) {
      if (!valid_content_type(*part.content_type)) {
        return std::unexpected(bad_request_error("A part's content type is invalid."));
      }
      out += "Content-Type: ";
      out += *part.content_type;
      out += "\r\n";
    }
    out += "\r\n";
    out += *data;
    out += "\r\n";
    if (out.size() > kMaxRequestBodyBytes) return std::unexpected(too_large());
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return MultipartBody{std::move(out), "multipart/form-data; boundary=" + std::string(boundary)};
}

}  // namespace uvy::host
