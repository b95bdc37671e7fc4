#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uvy::host {

// Why an HTTP exchange produced no whole answer. Only `TimedOut` is told apart by the service
// clients; the other kinds exist for logs and tests.
enum class TransportErrorKind : std::uint8_t {
  TimedOut,        // the total or the connect time-out ran out
  InvalidRequest,  // a URL, method, header name or value that cannot go on the wire
  Resolve,         // the host name did not resolve
  Connect,         // no connection could be made
  Tls,             // the handshake failed or the peer was not trusted
  Protocol,        // the peer broke HTTP
  Io,              // sending or receiving failed mid-way
  BodyTooLarge,    // the answer body passed the limit the caller set
  Cancelled,       // the caller gave the exchange up, or the transport shut down
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Io;
  std::string detail;

  bool timed_out() const { return kind == TransportErrorKind::TimedOut; }
};

std::string_view transport_error_kind_name(TransportErrorKind kind);

}  // namespace uvy::host
