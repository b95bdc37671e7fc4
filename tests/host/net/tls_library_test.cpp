#include "host/net/tls_library.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

#include "host/net/http_transport.hpp"
#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/test_ca.hpp"

namespace uvy::host {
namespace {

namespace asio = boost::asio;

TEST(TlsErrors, UnreadableOpenSslErrorsGetTheirNames) {
  struct Case {
    std::string text;
    std::string readable;
  };
  const Case cases[] = {
      {"OpenSSL/3.0.19: error:0A00010B:lib(20)::reason(267)",
       "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number"},
      {"a error:0A000086:lib(20)::reason(134), then error:0A00010B:lib(20)::reason(267)",
       "a error:0A000086:SSL routines::certificate verify failed, then "
       "error:0A00010B:SSL routines::wrong version number"},
      // The library's name known, the reason not.
      {"error:0A00010B:SSL routines::reason(267)",
       "error:0A00010B:SSL routines::wrong version number"},
      // Readable already, or not OpenSSL's form: left as they are.
      {"error:0A00010B:SSL routines::wrong version number",
       "error:0A00010B:SSL routines::wrong version number"},
      {"error:0A0010B:lib(20)::reason(267)", "error:0A0010B:lib(20)::reason(267)"},
      {"error:0A00010B:lib(20)::reason()", "error:0A00010B:lib(20)::reason()"},
      {"error:0A00010B:lib(20):f:reason(267)", "error:0A00010B:lib(20):f:reason(267)"},
      {"Failed to connect: error:", "Failed to connect: error:"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_tls_errors(c.text), c.readable) << c.text;
}

std::unique_ptr<dev::DevService> start_service(dev::DevServiceOptions options = {}) {
  options.default_handlers = false;
  auto service = dev::DevService::start(std::move(options));
  EXPECT_TRUE(service.has_value()) << service.error();
  return std::move(*service);
}

// The head's status, or the error's text.
std::string fetch(runtime::Runtime& runtime, HttpTransport& transport, std::string url) {
  auto exchange = transport.start(HttpRequest{.url = std::move(url)});
  auto head = runtime.block_on([](HttpExchange& e) -> asio::awaitable<std::string> {
    auto got = co_await e.read_head();
    co_return got ? std::to_string(got->status) : "error " + got.error().detail;
  }(*exchange));
  return head ? *head : "aborted";
}

// As in the program, the HTTP client sets OpenSSL up before anything else uses it: certificates
// are still checked (which looks digests up by name) and its failures still read as text,
// though the error texts were not loaded at start.
TEST(TlsLibrary, HttpsIsVerifiedAndItsFailuresReadAfterTheClientsSetUp) {
  runtime::Runtime runtime;
  auto untrusting = HttpTransport::create({.user_agent = "uvy-test"});
  ASSERT_TRUE(untrusting.has_value());

  auto ca = dev::TestCa::create();
  ASSERT_TRUE(ca.has_value()) << ca.error();
  auto tls_service = start_service({.tls = ca->server_files()});
  // A peer that answers in plain HTTP whatever it is sent.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket peer(io);
  const std::string plain_answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  acceptor.async_accept(peer, [&](boost::system::error_code ec) {
    if (!ec) asio::async_write(peer, asio::buffer(plain_answer), [](auto, auto) {});
  });
  std::thread io_thread([&] { io.run(); });
  auto trusting =
      HttpTransport::create({.user_agent = "uvy-test", .extra_ca_file = ca->ca_file().string()});
  ASSERT_TRUE(trusting.has_value());

  EXPECT_EQ(fetch(runtime, **trusting, tls_service->url("/v1/me")), "404");
  EXPECT_EQ(tls_service->requests().size(), 1u);

  struct Failure {
    HttpTransport* transport;
    std::string url;
    std::string says;
  };
  const std::string plain_as_https =
      "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/v1/me";
  const Failure failures[] = {
      {untrusting->get(), tls_service->url("/v1/me"), "unable to get local issuer certificate"},
      {trusting->get(), plain_as_https, "SSL routines::wrong version number"},
  };
  for (const auto& f : failures) {
    const std::string text = fetch(runtime, *f.transport, f.url);
    EXPECT_NE(text.find(f.says), std::string::npos) << text;
    EXPECT_EQ(text.find("reason("), std::string::npos) << text;
  }
  EXPECT_EQ(tls_service->requests().size(), 1u);
  io.stop();
  io_thread.join();
}

}  // namespace
}  // namespace uvy::host
