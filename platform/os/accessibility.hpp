#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/os/workspace.hpp"

// The accessibility interface at the level of its C calls: elements and the values copied out of
// them are owned objects the caller releases.
namespace uvy::os {

// An owned object; 0 is the null object.
using CfObject = std::uint64_t;

enum class CfType : std::uint8_t { AxElement, String, Number, Other };

// AXError values.
enum class AxError : std::int32_t {
  Success = 0,
  Failure = -25200,
  IllegalArgument = -25201,
  InvalidUiElement = -25202,
  CannotComplete = -25204,  // also what a messaging time-out gives
  AttributeUnsupported = -25205,
  NotImplemented = -25208,
  ApiDisabled = -25211,
  NoValue = -25212,
};

inline constexpr std::string_view kAxFocusedWindowAttribute = "AXFocusedWindow";
inline constexpr std::string_view kAxTitleAttribute = "AXTitle";

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // AXIsProcessTrusted.
  virtual bool is_process_trusted() = 0;
  // AXIsProcessTrustedWithOptions; `prompt` asks the system to show its permission question.
  virtual bool is_process_trusted_with_prompt(bool prompt) = 0;
  // An owned element for the application with this pid.
  virtual CfObject create_application_element(Pid pid) = 0;
  virtual AxError set_messaging_timeout(CfObject element, float seconds) = 0;
  // On success the value is owned by the caller (and may be the null object).
  virtual std::expected<CfObject, AxError> copy_attribute_value(CfObject element,
                                                                std::string_view attribute) = 0;
  virtual CfType type_of(CfObject object) = 0;
  // The text of a string object, as UTF-8.
  virtual std::string string_text(CfObject object) = 0;
  virtual void release(CfObject object) = 0;
};

}  // namespace uvy::os
