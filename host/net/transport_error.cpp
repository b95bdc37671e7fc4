#include "host/net/transport_error.hpp"

namespace uvy::host {

std::string_view transport_error_kind_name(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::TimedOut:
      return "TimedOut";
    case TransportErrorKind::InvalidRequest:
      return "InvalidRequest";
    case TransportErrorKind::Resolve:
      return "Resolve";
    case TransportErrorKind::Connect:
      return "Connect";
    case TransportErrorKind::Tls:
      return "Tls";
    case TransportErrorKind::Protocol:
      return "Protocol";
    case TransportErrorKind::Io:
      return "Io";
    case TransportErrorKind::BodyTooLarge:
      return "BodyTooLarge";
    case TransportErrorKind::Cancelled:
      return "Cancelled";
  }
  return "Io";
}

}  // namespace uvy::host
