#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The application's identity: identifier, product name, package record with its version, and
// the default window icon.
namespace uvy::app::config {

inline constexpr std::string_view kIdentifier = "com.brindlecove.uvy.desktop";
inline constexpr std::string_view kProductName = "UVY";
inline constexpr std::string_view kVersionText = "1.0.2";
inline constexpr std::string_view kPackageName = "uvy-desktop";
inline constexpr std::string_view kDescription = "UVY on macOS and Windows via shell";

// A semantic version: MAJOR.MINOR.PATCH with optional "-" pre-release and "+" build parts.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::vector<std::string> build;        // ignored by the order

  std::string to_string() const;
};

enum class SemVerError : std::uint8_t {
  Empty,
  BadNumber,      // not decimal digits, a leading zero or beyond 64 bits
  BadIdentifier,  // an empty pre-release or build identifier, or a character outside [0-9A-Za-z-]
  Shape,          // not three dot-separated numbers
};

std::string_view semver_error_text(SemVerError error);

// Strict parse: no blanks, no "v" prefix, no leading zeros in numbers or numeric pre-release
// identifiers.
std::expected<SemVer, SemVerError> parse_semver(std::string_view text);

// Precedence: numbers first, then a release above any of its pre-releases, then pre-release
// identifiers left to right (numeric below alphanumeric, numbers by value, text by bytes, a
// shorter list below a longer one that it begins). Build metadata plays no part.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

inline bool semver_newer(const SemVer& candidate, const SemVer& current) {
  return compare_semver(candidate, current) == std::strong_ordering::greater;
}

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Raw pixels, 4 bytes per pixel (red, green, blue, alpha), rows from the top; the bytes are
// borrowed from constant data.
struct RawImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t kDefaultIconSide = 32;

// The 32 x 32 default window icon.
RawImage default_window_icon();

}  // namespace uvy::app::config
