#include "host/net/http_transport.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/net/tls_library.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread_name.hpp"

namespace asio = boost::asio;

namespace uvy::host {

namespace detail {

// Everything about one exchange. The first block of fields belongs to the curl thread; the ones
// after `mutex` are shared with the awaiting coroutine under it.
struct ExchangeState {
  explicit ExchangeState(HttpRequest r) : request(std::move(r)) {}

  struct Waiter {
    asio::any_completion_handler<void(boost::system::error_code)> handler;
    asio::any_io_executor work;
    asio::cancellation_slot slot;
  };

  HttpRequest request;
  // From the start of the exchange until whoever waits for it has let it go.
  std::optional<runtime::AwaitedHandover> awaited;
  // The header lines as curl takes them ("name: value" or "name;"), each ended by a zero byte,
  // and the list nodes pointing into them; built before the exchange is queued.
  std::string header_text;
  std::array<curl_slist, 8> few_nodes{};
  std::vector<curl_slist> more_nodes;  // when there are more lines than few_nodes holds
  curl_slist* header_nodes = nullptr;
  std::size_t header_count = 0;

  // Curl thread only.
  CURL* easy = nullptr;
  std::uint16_t status_seen = 0;
  HttpHeaders headers_seen;
  bool head_done = false;
  std::uint64_t received = 0;
  bool over_limit = false;
  char error_text[CURL_ERROR_SIZE] = {};

  std::mutex mutex;
  std::optional<HttpHead> head;
  std::string buffer;
  bool finished = false;
  std::optional<TransportError> error;
  std::optional<Waiter> waiter;
  bool cancelled = false;
};

struct TransportCore {
  HttpTransportOptions options;
  std::string extra_ca_pem;

  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::thread thread;

  std::mutex mutex;  // guards the queues, `stopping` and `sleeping`
  std::vector<std::shared_ptr<ExchangeState>> to_add;
  std::vector<std::shared_ptr<ExchangeState>> to_cancel;
  bool stopping = false;
  // The thread waits in the poll and needs a wake-up to see the queues; while it is awake it
  // looks at them before it sleeps, so a wake-up would only cost a write and a read.
  bool sleeping = false;

  // Headers curl would add on its own, cleared so that the service sees only what the request
  // lists; appended to every request's own lines. Requests without a body take the second list,
  // which also clears the content type curl gives a body-less POST.
  char clear_accept[8] = "Accept:";
  char clear_expect[8] = "Expect:";
  char clear_type[14] = "Content-Type:";
  curl_slist clear_tail[3] = {};
  curl_slist clear_tail_with_type[3] = {};

  // Curl thread only. A few exchanges at a time, so a plain list.
  std::vector<std::shared_ptr<ExchangeState>> active;
  std::vector<CURL*> idle_easies;
  std::vector<std::shared_ptr<ExchangeState>> changed;
  // Swapped with the queues each round, so that both keep their room.
  std::vector<std::shared_ptr<ExchangeState>> adds;
  std::vector<std::shared_ptr<ExchangeState>> cancels;

  TransportCore();
  ~TransportCore();
  void run();
  void wake() { curl_multi_wakeup(multi); }
  // Queues under the lock; wakes the thread only when it sleeps.
  void queue(std::vector<std::shared_ptr<ExchangeState>>& into,
             std::shared_ptr<ExchangeState> state);
  void request_cancel(std::shared_ptr<ExchangeState> state);

  // A handle with the options every request shares; only the per-request ones are set later.
  CURL* new_easy();
  void add(const std::shared_ptr<ExchangeState>& state);
  // Takes the exchange of this handle out of `active`; empty when it is not there.
  std::shared_ptr<ExchangeState> take_active(CURL* easy);
  // By value: the caller's pointer may be the map entry this erases.
  void cancel(std::shared_ptr<ExchangeState> state);
  void complete(CURL* easy, CURLcode code);
  void release(ExchangeState& state);
  void notify_changed();
  // True when a socket or the queue has something to do.
  bool spin_for_more();
  // With one exchange alone in flight, its request sent whole and its head still to come,
  // anything a poll finds ready is its answer coming in. Its coroutine's thread is then woken
  // at once rather than once curl has read the answer, so that the wake-up and the reading
  // overlap; woken before the head is there, the coroutine only waits again.
  ExchangeState* lone_head_wait() const;
};

namespace {

constexpr std::size_t kIdleEasyHandles = 16;
// After a round with work the thread watches its sockets and queue a little longer before it
// sleeps: the next request of a sequence, or the answer to the one just sent, usually comes
// within this time, and a sleeping thread takes longer than that to wake.
constexpr std::chrono::microseconds kSpinAfterActivity{60};
// The poll's wait while no exchange is in flight: no wake-up is due then.
constexpr int kIdlePollMs = INT_MAX;

std::once_flag g_curl_init;

void notify(ExchangeState& state) {
  std::optional<ExchangeState::Waiter> waiter;
  {
    std::lock_guard lock(state.mutex);
    waiter.swap(state.waiter);
  }
  if (!waiter) return;
  // The work guard travels with the handler: released here, after the post, it would touch an
  // io_context that the runtime may have destroyed in between.
  auto work = std::move(waiter->work);
  auto target = asio::prefer(work, asio::execution::outstanding_work.untracked);
  asio::post(target, [handler = std::move(waiter->handler), slot = waiter->slot,
                      work = std::move(work)]() mutable {
    slot.clear();
    std::move(handler)(boost::system::error_code());
  });
}

// Marks the exchange finished; the first outcome wins.
void finish(ExchangeState& state, std::optional<TransportError> error) {
  std::lock_guard lock(state.mutex);
  if (state.finished) return;
  state.finished = true;
  state.error = std::move(error);
}

TransportError error_from_code(CURLcode code, const char* detail) {
  TransportErrorKind kind = TransportErrorKind::Io;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = TransportErrorKind::TimedOut;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      kind = TransportErrorKind::InvalidRequest;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = TransportErrorKind::Resolve;
      break;
    case CURLE_COULDNT_CONNECT:
      kind = TransportErrorKind::Connect;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      kind = TransportErrorKind::Tls;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP3:
      kind = TransportErrorKind::Protocol;
      break;
    default:
      break;
  }
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    text += ": ";
    text += readable_tls_errors(detail);
  }
  return TransportError{kind, std::move(text)};
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the status, or 0.
std::uint16_t status_of_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return 0;
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  unsigned value = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    const char c = line[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return static_cast<std::uint16_t>(value);
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<ExchangeState*>(user);
  const size_t total = size * count;
  if (state.head_done) return total;  // trailers
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.empty()) {
    // End of one head; an interim 1xx head is followed by the real one.
    if (state.status_seen < 200) {
      state.status_seen = 0;
      state.headers_seen.clear();
      return total;
    }
    state.head_done = true;
    HttpHead head;
    head.status = state.status_seen;
    head.headers = std::move(state.headers_seen);
    curl_off_t length = -1;
    if (curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    if (state.request.body_limit && head.content_length &&
        *head.content_length > *state.request.body_limit) {
      state.over_limit = true;
    }
    std::lock_guard lock(state.mutex);
    state.head = std::move(head);
    return total;
  }
  if (const std::uint16_t status = status_of_line(line); status != 0) {
    state.status_seen = status;
    state.headers_seen.clear();
    // Room for a usual head at once rather than growing line by line.
    state.headers_seen.reserve(8);
    return total;
  }
  const auto colon = line.find(':');
  // Folded continuation lines and lines without a name are not headers of their own.
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
      line.front() == '\t') {
    return total;
  }
  state.headers_seen.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_blanks(line.substr(colon + 1))));
  return total;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<ExchangeState*>(user);
  const size_t total = size * count;
  if (state.over_limit) return 0;
  state.received += total;
  {
    std::lock_guard lock(state.mutex);
    state.buffer.append(data, total);
  }
  // The piece that crosses the limit is still handed over, so the reader sees the overflow.
  if (state.request.body_limit && state.received > *state.request.body_limit) {
    state.over_limit = true;
  }
  return total;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto& pem = *static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return CURLE_SSL_CERTPROBLEM;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  return added > 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return std::move(text).str();
}

std::optional<TransportError> check_request(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (!is_header_name(name)) {
      return TransportError{TransportErrorKind::InvalidRequest, "invalid header name"};
    }
    if (!is_header_value(value)) {
      return TransportError{TransportErrorKind::InvalidRequest, "invalid value of header " + name};
    }
  }
  for (char c : request.url) {
    if (c == '\0' || c == '\r' || c == '\n') {
      return TransportError{TransportErrorKind::InvalidRequest, "invalid URL"};
    }
  }
  return std::nullopt;
}

// The request's headers as curl's list, in request order, held by the exchange itself.
void set_header_lines(ExchangeState& state) {
  const HttpHeaders& headers = state.request.headers;
  std::size_t size = 0;
  for (const auto& [name, value] : headers) size += name.size() + value.size() + 3;
  std::string& text = state.header_text;
  text.reserve(size);
  for (const auto& [name, value] : headers) {
    text += name;
    // "name;" is how curl sends a header whose value is empty.
    if (trim_blanks(value).empty()) {
      text += ';';
    } else {
      text += ": ";
      text += value;
    }
    text += '\0';
  }
  const std::size_t count = headers.size();
  curl_slist* nodes = state.few_nodes.data();
  if (count > state.few_nodes.size()) {
    state.more_nodes.resize(count);
    nodes = state.more_nodes.data();
  }
  // Header texts hold no zero byte, so each line ends at the first one.
  char* line = text.data();
  for (std::size_t i = 0; i < count; ++i) {
    nodes[i].data = line;
    nodes[i].next = i + 1 < count ? &nodes[i + 1] : nullptr;
    line += std::strlen(line) + 1;
  }
  state.header_nodes = nodes;
  state.header_count = count;
}

long clamp_ms(std::chrono::milliseconds ms) {
  if (ms.count() < 1) return 1;
  if (ms.count() > LONG_MAX) return LONG_MAX;
  return static_cast<long>(ms.count());
}

}  // namespace

TransportCore::TransportCore() {
  clear_tail[0] = {clear_accept, &clear_tail[1]};
  clear_tail[1] = {clear_expect, nullptr};
  clear_tail_with_type[0] = {clear_accept, &clear_tail_with_type[1]};
  clear_tail_with_type[1] = {clear_expect, &clear_tail_with_type[2]};
  clear_tail_with_type[2] = {clear_type, nullptr};
}

TransportCore::~TransportCore() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  if (thread.joinable()) {
    wake();
    thread.join();
  }
  for (CURL* easy : idle_easies) curl_easy_cleanup(easy);
  if (multi != nullptr) curl_multi_cleanup(multi);
  if (share != nullptr) curl_share_cleanup(share);
}

void TransportCore::queue(std::vector<std::shared_ptr<ExchangeState>>& into,
                          std::shared_ptr<ExchangeState> state) {
  bool asleep = false;
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    into.push_back(std::move(state));
    asleep = sleeping;
    // One wake-up ends the poll; later requests find the thread awake.
    sleeping = false;
  }
  if (asleep) wake();
}

void TransportCore::request_cancel(std::shared_ptr<ExchangeState> state) {
  queue(to_cancel, std::move(state));
}

CURL* TransportCore::new_easy() {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(options.connect_timeout));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  if (share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  if (!extra_ca_pem.empty()) {
    // The cached store is shared between connections; ours adds certificates to it.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extra_ca_pem);
  }
  return easy;
}

void TransportCore::add(const std::shared_ptr<ExchangeState>& state) {
  {
    std::lock_guard lock(state->mutex);
    if (state->cancelled || state->finished) return;
  }
  CURL* easy = nullptr;
  if (!idle_easies.empty()) {
    easy = idle_easies.back();
    idle_easies.pop_back();
  } else {
    easy = new_easy();
  }
  if (easy == nullptr) {
    finish(*state, TransportError{TransportErrorKind::Io, "out of memory"});
    changed.push_back(state);
    return;
  }
  state->easy = easy;
  const HttpRequest& request = state->request;

  // A pooled handle keeps the options of its last request: every option a request may set is
  // set here for each one, to the request's value or back to curl's default.
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, state.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, clamp_ms(request.timeout));

  const char* method = http_method_name(request.method).data();
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == HttpMethod::Post) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  } else {
    // Setting the fields makes a POST; HTTPGET turns the handle back into a plain request.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  const bool custom =
      request.method != HttpMethod::Post && (request.body || request.method != HttpMethod::Get);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom ? method : nullptr);

  curl_slist* tail = request.body ? clear_tail : clear_tail_with_type;
  curl_slist* list = tail;
  if (state->header_count > 0) {
    state->header_nodes[state->header_count - 1].next = tail;
    list = state->header_nodes;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    finish(*state, TransportError{TransportErrorKind::Io, "the request could not be queued"});
    release(*state);
    changed.push_back(state);
    return;
  }
  active.push_back(state);
}

std::shared_ptr<ExchangeState> TransportCore::take_active(CURL* easy) {
  for (auto& entry : active) {
    if (entry->easy != easy) continue;
    std::shared_ptr<ExchangeState> state = std::move(entry);
    entry = std::move(active.back());
    active.pop_back();
    return state;
  }
  return nullptr;
}

void TransportCore::release(ExchangeState& state) {
  if (state.easy == nullptr) return;
  if (idle_easies.size() < kIdleEasyHandles) {
    // The lines and the body belong to the exchange, which may go before the handle's next use.
    curl_easy_setopt(state.easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(state.easy, CURLOPT_POSTFIELDS, nullptr);
    idle_easies.push_back(state.easy);
  } else {
    curl_easy_cleanup(state.easy);
  }
  state.easy = nullptr;
}

void TransportCore::cancel(std::shared_ptr<ExchangeState> state) {
  finish(*state, TransportError{TransportErrorKind::Cancelled, "the exchange was given up"});
  if (state->easy != nullptr) {
    curl_multi_remove_handle(multi, state->easy);
    take_active(state->easy);
    release(*state);
  }
  notify(*state);
}

void TransportCore::complete(CURL* easy, CURLcode code) {
  std::shared_ptr<ExchangeState> state = take_active(easy);
  if (!state) return;
  curl_multi_remove_handle(multi, easy);

  std::optional<TransportError> error;
  if (state->over_limit) {
    error = TransportError{TransportErrorKind::BodyTooLarge, "the body passed its limit"};
  } else if (code != CURLE_OK) {
    error = error_from_code(code, state->error_text);
  } else if (!state->head_done) {
    error = TransportError{TransportErrorKind::Protocol, "the answer had no head"};
  }
  release(*state);
  finish(*state, std::move(error));
  changed.push_back(std::move(state));
}

void TransportCore::notify_changed() {
  for (const auto& state : changed) notify(*state);
  changed.clear();
}

ExchangeState* TransportCore::lone_head_wait() const {
  if (active.size() != 1 || active.front()->head_done) return nullptr;
  ExchangeState& state = *active.front();
  // While a body is still going out, the socket turns ready for more of it, not for the answer.
  if (state.request.body && !state.request.body->empty()) {
    curl_off_t sent = 0;
    if (curl_easy_getinfo(state.easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK ||
        sent < static_cast<curl_off_t>(state.request.body->size())) {
      return nullptr;
    }
  }
  return &state;
}

bool TransportCore::spin_for_more() {
  ExchangeState* lone = lone_head_wait();
  const auto until = std::chrono::steady_clock::now() + kSpinAfterActivity;
  while (std::chrono::steady_clock::now() < until) {
    int ready = 0;
    curl_multi_poll(multi, nullptr, 0, 0, &ready);
    if (ready > 0) {
      if (lone != nullptr) notify(*lone);
      return true;
    }
    std::lock_guard lock(mutex);
    if (!to_add.empty() || !to_cancel.empty() || stopping) return true;
  }
  return false;
}

void TransportCore::run() {
  runtime::set_thread_name("uvy-http");
  for (;;) {
    adds.clear();
    cancels.clear();
    bool stop = false;
    {
      std::lock_guard lock(mutex);
      adds.swap(to_add);
      cancels.swap(to_cancel);
      stop = stopping;
    }
    for (const auto& state : cancels) cancel(state);
    if (stop) {
      for (auto& state : adds) cancel(state);
      while (!active.empty()) cancel(active.back());
      return;
    }
    for (const auto& state : adds) add(state);

    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) complete(message->easy_handle, message->data.result);
    }
    // Wake every coroutine whose exchange moved, once per round, so that a head and a short
    // body that arrive together cost one hand-over.
    for (const auto& state : active) {
      bool moved = false;
      {
        std::lock_guard lock(state->mutex);
        moved = state->waiter && (state->head || !state->buffer.empty());
      }
      if (moved) changed.push_back(state);
    }
    const bool busy = !changed.empty() || !adds.empty() || !cancels.empty();
    notify_changed();
    if (busy && spin_for_more()) continue;
    {
      std::lock_guard lock(mutex);
      if (!to_add.empty() || !to_cancel.empty() || stopping) continue;
      sleeping = true;
    }
    // curl shortens the wait to its own next timer; with nothing in flight there is none, and
    // only a new request, a cancel or the stop (each of which wakes the poll) gives work.
    int ready = 0;
    curl_multi_poll(multi, nullptr, 0, active.empty() ? kIdlePollMs : 1000, &ready);
    if (ready > 0) {
      if (ExchangeState* lone = lone_head_wait()) notify(*lone);
    }
    std::lock_guard lock(mutex);
    sleeping = false;
  }
}

}  // namespace detail

// --- HttpExchange -------------------------------------------------------------------------

HttpExchange::HttpExchange(std::shared_ptr<detail::TransportCore> core,
                           std::shared_ptr<detail::ExchangeState> state)
    : core_(std::move(core)), state_(std::move(state)) {}

HttpExchange::~HttpExchange() {
  bool done = false;
  {
    std::lock_guard lock(state_->mutex);
    done = state_->finished;
    state_->cancelled = true;
  }
  if (!done) core_->request_cancel(state_);
}

asio::awaitable<void> HttpExchange::wait_for_change() {
  auto state = state_;
  auto core = core_;
  auto initiate = [state, core](auto handler) {
    asio::any_io_executor work = asio::prefer(asio::get_associated_executor(handler),
                                              asio::execution::outstanding_work.tracked);
    std::unique_lock lock(state->mutex);
    if (state->finished || !state->buffer.empty() || state->head.has_value()) {
      lock.unlock();
      asio::post(work, [handler = std::move(handler)]() mutable {
        std::move(handler)(boost::system::error_code());
      });
      return;
    }
    // Erased first: the erased handler puts a cancellation state of its own between the
    // caller's slot and ours, so ours must hang on that one.
    asio::any_completion_handler<void(boost::system::error_code)> erased(std::move(handler));
    asio::cancellation_slot slot = erased.get_cancellation_slot();
    if (slot.is_connected()) {
      slot.assign([state, core](asio::cancellation_type) {
        std::optional<detail::ExchangeState::Waiter> waiter;
        {
          std::lock_guard guard(state->mutex);
          if (!state->finished) {
            state->finished = true;
            state->error = TransportError{TransportErrorKind::Cancelled, "cancelled"};
          }
          waiter.swap(state->waiter);
        }
        core->request_cancel(state);
        // The coroutine unwinds with operation_aborted, as from Asio's own operations.
        if (waiter) {
          auto executor = std::move(waiter->work);
          asio::post(executor, [handler = std::move(waiter->handler)]() mutable {
            std::move(handler)(asio::error::operation_aborted);
          });
        }
      });
    }
    state->waiter.emplace(detail::ExchangeState::Waiter{std::move(erased), std::move(work), slot});
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      std::move(initiate), asio::use_awaitable);
}

asio::awaitable<std::expected<HttpHead, TransportError>> HttpExchange::read_head() {
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->head) {
        HttpHead head = std::move(*state_->head);
        state_->head.reset();
        co_return head;
      }
      if (state_->finished) {
        co_return std::unexpected(state_->error.value_or(
            TransportError{TransportErrorKind::Protocol, "the answer had no head"}));
      }
    }
    co_await wait_for_change();
  }
}

asio::awaitable<std::expected<std::string, TransportError>> HttpExchange::read_piece() {
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->buffer.empty()) {
        std::string piece;
        piece.swap(state_->buffer);
        co_return piece;
      }
      if (state_->finished) {
        if (state_->error) co_return std::unexpected(*state_->error);
        co_return std::string();
      }
    }
    co_await wait_for_change();
  }
}

// --- HttpTransport ------------------------------------------------------------------------

HttpTransport::HttpTransport(std::shared_ptr<detail::TransportCore> core)
    : core_(std::move(core)) {}

HttpTransport::~HttpTransport() = default;

std::expected<std::shared_ptr<HttpTransport>, TransportError> HttpTransport::create(
    HttpTransportOptions options) {
  std::call_once(detail::g_curl_init, [] {
    init_tls_library();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  if (!is_header_value(options.user_agent)) {
    return std::unexpected(
        TransportError{TransportErrorKind::InvalidRequest, "the user agent is not a header value"});
  }
  auto core = std::make_shared<detail::TransportCore>();
  if (!options.extra_ca_file.empty()) {
    auto pem = detail::read_file(options.extra_ca_file);
    if (!pem || pem->empty()) {
      return std::unexpected(
          TransportError{TransportErrorKind::Tls, "the CA file could not be read"});
    }
    core->extra_ca_pem = std::move(*pem);
  }
  core->options = std::move(options);
  core->multi = curl_multi_init();
  if (core->multi == nullptr) {
    return std::unexpected(TransportError{TransportErrorKind::Io, "curl_multi_init failed"});
  }
  // TLS sessions are resumed across the pool's connections; only the curl thread uses it.
  core->share = curl_share_init();
  if (core->share != nullptr) {
    curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  core->thread = std::thread([raw = core.get()] { raw->run(); });
  return std::make_shared<HttpTransport>(std::move(core));
}

std::unique_ptr<HttpExchange> HttpTransport::start(HttpRequest request) {
  auto error = detail::check_request(request);
  auto state = std::make_shared<detail::ExchangeState>(std::move(request));
  if (error) {
    state->finished = true;
    state->error = std::move(error);
    return std::make_unique<HttpExchange>(core_, std::move(state));
  }
  detail::set_header_lines(*state);
  state->awaited.emplace();
  core_->queue(core_->to_add, state);
  return std::make_unique<HttpExchange>(core_, std::move(state));
}

}  // namespace uvy::host
