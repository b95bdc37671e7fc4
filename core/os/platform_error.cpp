#include "core/os/platform_error.hpp"

namespace uvy {

fmt::format_context::iterator platform_error_display(const PlatformError& error,
                                                     fmt::format_context& ctx) {
  switch (error.kind()) {
    case PlatformError::Kind::NotImplemented:
      return fmt::format_to(ctx.out(), "not implemented on this platform yet");
    case PlatformError::Kind::PermissionDenied:
      return fmt::format_to(ctx.out(), "permission denied by the operating system");
    case PlatformError::Kind::Unavailable:
      return fmt::format_to(ctx.out(), "unavailable: {}", error.facility());
  }
  return ctx.out();
}

fmt::format_context::iterator platform_error_display_ref(
    std::reference_wrapper<const PlatformError> error, fmt::format_context& ctx) {
  return platform_error_display(error.get(), ctx);
}

std::string to_string(const PlatformError& error) { return fmt::format("{}", error); }

}  // namespace uvy
