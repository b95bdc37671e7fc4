#include "host/errors/ipc_error.hpp"

#include <fmt/format.h>

namespace uvy::host {

std::string_view ipc_error_kind_name(IpcErrorKind kind) {
  switch (kind) {
    case IpcErrorKind::Refused:
      return "Refused";
    case IpcErrorKind::BadRequest:
      return "BadRequest";
    case IpcErrorKind::TooLarge:
      return "TooLarge";
    case IpcErrorKind::Network:
      return "Network";
    case IpcErrorKind::Timeout:
      return "Timeout";
    case IpcErrorKind::SignedOut:
      return "SignedOut";
    case IpcErrorKind::Http:
      return "Http";
    case IpcErrorKind::Unavailable:
      return "Unavailable";
  }
  return "Network";
}

std::string_view ipc_error_kind_json_text(IpcErrorKind kind) {
  switch (kind) {
    case IpcErrorKind::Refused:
      return "refused";
    case IpcErrorKind::BadRequest:
      return "bad_request";
    case IpcErrorKind::TooLarge:
      return "too_large";
    case IpcErrorKind::Network:
      return "network";
    case IpcErrorKind::Timeout:
      return "timeout";
    case IpcErrorKind::SignedOut:
      return "signed_out";
    case IpcErrorKind::Http:
      return "http";
    case IpcErrorKind::Unavailable:
      return "unavailable";
  }
  return "network";
}

IpcError refused_error(std::string message) {
  return IpcError{IpcErrorKind::Refused, std::move(message), std::nullopt, std::nullopt};
}

IpcError bad_request_error(std::string message) {
  return IpcError{IpcErrorKind::BadRequest, std::move(message), std::nullopt, std::nullopt};
}

IpcError transport_error_to_ipc_error(TransportError failure) {
  if (failure.timed_out()) {
    return IpcError{IpcErrorKind::Timeout, "The api didn't answer in time.", std::nullopt,
                    std::nullopt};
  }
  return IpcError{IpcErrorKind::Network, "The api can't be reached.", std::nullopt, std::nullopt};
}

std::string ipc_error_display(const IpcError& error) {
  return fmt::format("{}: {}", ipc_error_kind_name(error.kind), error.message);
}

std::string ipc_error_kind_debug(IpcErrorKind kind) {
  return std::string(ipc_error_kind_name(kind));
}

namespace {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string ipc_error_debug(const IpcError& error) {
  std::string out = "IpcError { kind: ";
  out += ipc_error_kind_name(error.kind);
  out += ", message: ";
  append_quoted(out, error.message);
  out += ", status: ";
  out += error.status ? fmt::format("Some({})", *error.status) : "None";
  out += ", code: ";
  if (error.code) {
    out += "Some(";
    append_quoted(out, *error.code);
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

}  // namespace uvy::host
