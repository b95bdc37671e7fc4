#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/net/api_types.hpp"
#include "host/net/transport_error.hpp"

// The one error value of the service client and of the UI-bridge commands. The front end reads
// its kinds and texts, so they are fixed.
namespace uvy::host {

enum class IpcErrorKind : std::uint8_t {
  Refused = 0,
  BadRequest = 1,
  TooLarge = 2,
  Network = 3,
  Timeout = 4,
  SignedOut = 5,
  Http = 6,
  Unavailable = 7,
};

struct IpcError {
  IpcErrorKind kind = IpcErrorKind::Network;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<std::string> code;

  bool operator==(const IpcError&) const = default;
};

// "Refused", "BadRequest", ...
std::string_view ipc_error_kind_name(IpcErrorKind kind);
// "refused", "bad_request", ...
std::string_view ipc_error_kind_json_text(IpcErrorKind kind);

IpcError refused_error(std::string message);
IpcError bad_request_error(std::string message);
IpcError transport_error_to_ipc_error(TransportError failure);
// For an answer whose status the caller does not accept; reads the service's error body.
IpcError http_error_from_answer(const ApiAnswer& answer);

// "Timeout: The api didn't answer in time."
std::string ipc_error_display(const IpcError& error);
std::string ipc_error_kind_debug(IpcErrorKind kind);
// IpcError { kind: Http, message: "Request failed (503).", status: Some(503), code: None }
std::string ipc_error_debug(const IpcError& error);

// {"kind":..,"message":..,"status":..|null,"code":..|null}, as the front end receives it.
std::string ipc_error_to_json(const IpcError& error);

// The error body of a failed service answer.
struct E {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

// The error body the meeting upload reads.
struct ErrorBody {
  std::optional<std::string> error;
};

// Nothing when the body is unreadable.
std::optional<E> e_from_json(std::string_view text);
std::optional<ErrorBody> error_body_from_json(std::string_view text);

}  // namespace uvy::host
