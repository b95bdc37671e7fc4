#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/errors/ipc_error.hpp"
#include "platform/runtime/random.hpp"

// Bodies of requests that the front end forwards through the native side: a JSON text, or a form
// of text fields and base64 files turned into multipart/form-data.
namespace uvy::host {

struct ProxyPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::optional<std::string> text;
  std::optional<std::string> base64;
};

struct ProxyBody {
  struct Json {
    std::string text;
  };
  struct Multipart {
    std::vector<ProxyPart> parts;
  };
  std::variant<Json, Multipart> value;
};

struct MultipartBody {
  std::string bytes;
  std::string content_type;
};

inline constexpr std::size_t kMaxRequestBodyBytes = 4194304;
inline constexpr std::size_t kMaxFormParts = 8;
inline constexpr std::size_t kMaxBase64Chars = 5592408;

// "uvy-" and 24 lower-case hex digits from 12 random bytes (zeros when the source fails).
std::string new_multipart_boundary(const runtime::RandomSource& random);
std::string new_multipart_boundary();

std::expected<MultipartBody, IpcError> build_multipart_body(const ProxyBody& body,
                                                            std::string_view boundary);

}  // namespace uvy::host
