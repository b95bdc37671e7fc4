#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "host/live/live_machine.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"

namespace boost::asio::ssl {
class context;
}

namespace uvy::host {

inline constexpr std::size_t kLiveMessageLimit = 65536;

struct LiveSocketTimeouts {
  // Name resolution, TCP connect, TLS and the opening handshake together, from the task's start.
  std::chrono::milliseconds connect{20000};
  // Writing the closing frame after the close signal, or our answer to the peer's close frame.
  std::chrono::milliseconds close{1000};
  // Tests: runs on the lookup's thread before the name is looked up, to hold it as a lookup
  // that hangs would.
  std::function<void()> before_lookup;
};

// TCP keep-alive on the live socket (idle 60 s, then a probe every 10 s, 3 probes): the channel
// itself sends nothing, so without it a connection that died while the laptop slept or the
// network changed would look live for ever. False when the system refused an option.
bool set_live_keep_alive(int native_socket);

// The close code a received close frame is reported with: codes a close frame may not carry
// read as 1002, an empty payload (code 0 here) as 1005.
std::uint16_t live_close_code_from_frame(std::uint16_t code);

using LiveEventPost = std::function<void(LiveEvent)>;
// Completes when the close signal fires or its sending end is dropped. It may stay pending after
// the socket has ended by itself; the socket then no longer listens.
using LiveCloseWait = std::function<boost::asio::awaitable<void>()>;

// One connection attempt on the live channel: connects within the connect time-out, reports
// SocketOpened, every accepted message and the closing through `post`, and ends. The close signal
// while connecting ends it silently; while open, a close frame without status is sent and it ends
// within the close time-out, also silently. Logs nothing: the URL carries the access token.
boost::asio::awaitable<void> run_live_socket(std::string url, LiveEventPost post,
                                             std::shared_ptr<boost::asio::ssl::context> tls,
                                             LiveCloseWait close_wait, std::uint64_t generation,
                                             LiveSocketTimeouts timeouts = {});

using LiveEventSender = runtime::Sender<LiveEvent>;
// Fired by a send or by dropping the sending end.
using LiveCloseSignal = runtime::OneshotReceiver<std::monostate>;

// The socket task as the supervisor starts it: `run_live_socket` over its event channel and its
// close signal. A closed event channel drops the events; the socket carries on until it closes.
boost::asio::awaitable<void> live_socket_task(std::string url, LiveEventSender events,
                                              std::shared_ptr<boost::asio::ssl::context> tls,
                                              LiveCloseSignal close_signal,
                                              std::uint64_t generation,
                                              LiveSocketTimeouts timeouts = {});

}  // namespace uvy::host
