#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace uvy {

// The one failure type of the operating-system probes and of the notification side.
class PlatformError {
 public:
  enum class Kind : std::uint8_t { NotImplemented, PermissionDenied, Unavailable };

  // The name of the facility or call that failed. Only compile-time texts are taken: the payload
  // is never built from outside input.
  struct Facility {
    consteval Facility(const char* text) : name(text) {}  // implicit, so a literal reads well
    std::string_view name;
  };

  static constexpr PlatformError not_implemented() { return {Kind::NotImplemented, {}}; }
  static constexpr PlatformError permission_denied() { return {Kind::PermissionDenied, {}}; }
  static constexpr PlatformError unavailable(Facility facility) {
    return {Kind::Unavailable, facility.name};
  }

  constexpr Kind kind() const { return kind_; }
  // Empty unless the kind is Unavailable.
  constexpr std::string_view facility() const { return facility_; }

  bool operator==(const PlatformError&) const = default;

 private:
  constexpr PlatformError(Kind kind, std::string_view facility)
      : kind_(kind), facility_(facility) {}

  Kind kind_;
  std::string_view facility_;
};

// Write the error's text ("not implemented on this platform yet", "permission denied by the
// operating system", "unavailable: {facility}") to a formatter's output.
fmt::format_context::iterator platform_error_display(const PlatformError& error,
                                                     fmt::format_context& ctx);
fmt::format_context::iterator platform_error_display_ref(
    std::reference_wrapper<const PlatformError> error, fmt::format_context& ctx);

std::string to_string(const PlatformError& error);

}  // namespace uvy

template <>
struct fmt::formatter<uvy::PlatformError> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const uvy::PlatformError& error, fmt::format_context& ctx) const {
    return uvy::platform_error_display(error, ctx);
  }
};

template <>
struct fmt::formatter<std::reference_wrapper<const uvy::PlatformError>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(std::reference_wrapper<const uvy::PlatformError> error,
              fmt::format_context& ctx) const {
    return uvy::platform_error_display_ref(error, ctx);
  }
};
