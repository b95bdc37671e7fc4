#include "host/errors/ipc_error.hpp"

#include <gtest/gtest.h>

namespace uvy::host {
namespace {

ApiAnswer answer(std::uint16_t status, std::string body) {
  return ApiAnswer{status, {}, std::move(body)};
}

TEST(IpcError, HttpErrorFromAnswerReadsTheServiceBody) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> code;
    std::string message;
  };
  const Case cases[] = {
      {503, "<html><body>down</body></html>", std::nullopt, "Request failed (503)."},
      {400, "{}", std::nullopt, "Request failed (400)."},
      {429, R"({"error":"rate_limited"})", "rate_limited", "Request failed (429)."},
      {400, R"({"error":null,"message":"Try again."})", std::nullopt, "Try again."},
      {400, R"({"error":"x","message":""})", "x", ""},
      {400, R"({"error":"x","message":"Exact  text\n"})", "x", "Exact  text\n"},
      // Unreadable bodies: no code at all.
      {400, R"({"error":"x","message":5})", std::nullopt, "Request failed (400)."},
      {400, R"({"error":7})", std::nullopt, "Request failed (400)."},
      {400, R"({"error":"x"} x)", std::nullopt, "Request failed (400)."},
      {400, R"({"error":"x","error":"y"})", std::nullopt, "Request failed (400)."},
      {400, "", std::nullopt, "Request failed (400)."},
      // Other members are skipped whatever their value; blanks may surround the value.
      {409, " {\"detail\":[1,{\"a\":2}],\"error\":\"conflict\"}\r\n\t", "conflict",
       "Request failed (409)."},
      {400, R"({"detail":{"a":1,"a":2},"error":"x","message":"m"})", "x", "m"},
      {400, R"({"detail":[1e400],"limit":-1e999,"error":"x"})", "x", "Request failed (400)."},
      {400, R"({"detail":{"a":{"b":1,"b":[2]},"a":3},"error":"x"})", "x", "Request failed (400)."},
      {400, R"({"error":"x","detail":{"a":1},"detail":{"b":2}})", std::nullopt,
       "Request failed (400)."},
      {400, R"({"error":1e400})", std::nullopt, "Request failed (400)."},
      {400, R"({"detail":{"a":1,"a":2,"error":"x")", std::nullopt, "Request failed (400)."},
      {400, R"({"detail":")" + std::string("\xff") + R"(","error":"x"})", std::nullopt,
       "Request failed (400)."},
      // The nesting limit holds inside skipped members too.
      {400, R"({"detail":)" + std::string(200, '[') + std::string(200, ']') + R"(,"error":"x"})",
       std::nullopt, "Request failed (400)."},
      // The array form, in declaration order, of exactly two elements.
      {422, R"(["invalid","Bad input."])", "invalid", "Bad input."},
      {422, R"([null,null])", std::nullopt, "Request failed (422)."},
      {422, R"(["invalid"])", std::nullopt, "Request failed (422)."},
      {422, R"(["a","b","c"])", std::nullopt, "Request failed (422)."},
  };
  for (const auto& c : cases) {
    const IpcError error = http_error_from_answer(answer(c.status, c.body));
    EXPECT_EQ(error.kind, IpcErrorKind::Http) << c.body;
    EXPECT_EQ(error.status, c.status) << c.body;
    EXPECT_EQ(error.code, c.code) << c.body;
    EXPECT_EQ(error.message, c.message) << c.body;
  }
}

TEST(IpcError, ErrorBodyReadsItsOneMember) {
  EXPECT_EQ(error_body_from_json(R"({"error":"gone","message":5})")->error, "gone");
  EXPECT_EQ(error_body_from_json(R"({"error":null})")->error, std::nullopt);
  EXPECT_EQ(error_body_from_json(R"(["gone"])")->error, "gone");
  EXPECT_FALSE(error_body_from_json(R"(["gone","x"])").has_value());
  EXPECT_FALSE(error_body_from_json(R"({"error":1})").has_value());
  EXPECT_FALSE(error_body_from_json("null").has_value());
  EXPECT_EQ(error_body_from_json(R"({"x":{"k":1,"k":2},"n":1e400,"error":"gone"})")->error, "gone");
  EXPECT_FALSE(error_body_from_json(R"({"error":"gone","error":"gone"})").has_value());
}

TEST(IpcError, TransportFailuresBecomeTimeoutOrNetwork) {
  const IpcError timeout =
      transport_error_to_ipc_error(TransportError{TransportErrorKind::TimedOut, "28"});
  EXPECT_EQ(timeout, (IpcError{IpcErrorKind::Timeout, "The api didn't answer in time."}));
  for (auto kind :
       {TransportErrorKind::Connect, TransportErrorKind::Tls, TransportErrorKind::Resolve,
        TransportErrorKind::Protocol, TransportErrorKind::InvalidRequest, TransportErrorKind::Io}) {
    EXPECT_EQ(transport_error_to_ipc_error(TransportError{kind, ""}),
              (IpcError{IpcErrorKind::Network, "The api can't be reached."}));
  }
}

TEST(IpcError, TextsAndJsonForm) {
  const IpcError bad = bad_request_error("A file part isn't base64.");
  EXPECT_EQ(ipc_error_display(bad), "BadRequest: A file part isn't base64.");
  EXPECT_EQ(ipc_error_kind_debug(bad.kind), "BadRequest");
  EXPECT_EQ(ipc_error_debug(bad),
            "IpcError { kind: BadRequest, message: \"A file part isn't base64.\", status: None, "
            "code: None }");
  EXPECT_EQ(
      ipc_error_to_json(bad),
      R"({"kind":"bad_request","message":"A file part isn't base64.","status":null,"code":null})");

  const IpcError refused = refused_error("No.");
  EXPECT_EQ(refused, (IpcError{IpcErrorKind::Refused, "No.", std::nullopt, std::nullopt}));

  const IpcError http{IpcErrorKind::Http, "Say \"hi\"\n", 503, "busy"};
  EXPECT_EQ(ipc_error_debug(http),
            "IpcError { kind: Http, message: \"Say \\\"hi\\\"\\n\", status: Some(503), code: "
            "Some(\"busy\") }");
  EXPECT_EQ(ipc_error_to_json(http),
            R"({"kind":"http","message":"Say \"hi\"\n","status":503,"code":"busy"})");

  const std::pair<IpcErrorKind, std::string_view> kinds[] = {
      {IpcErrorKind::Refused, "refused"},    {IpcErrorKind::BadRequest, "bad_request"},
      {IpcErrorKind::TooLarge, "too_large"}, {IpcErrorKind::Network, "network"},
      {IpcErrorKind::Timeout, "timeout"},    {IpcErrorKind::SignedOut, "signed_out"},
      {IpcErrorKind::Http, "http"},          {IpcErrorKind::Unavailable, "unavailable"},
  };
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kinds[i].first), i);
    EXPECT_EQ(ipc_error_kind_json_text(kinds[i].first), kinds[i].second);
  }
  const std::string_view names[] = {"Refused", "BadRequest", "TooLarge", "Network",
                                    "Timeout", "SignedOut",  "Http",     "Unavailable"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto kind = static_cast<IpcErrorKind>(i);
    EXPECT_EQ(ipc_error_kind_name(kind), names[i]);
    EXPECT_EQ(ipc_error_kind_debug(kind), names[i]);
    EXPECT_EQ(ipc_error_display(IpcError{kind, "m."}), std::string(names[i]) + ": m.");
  }
  EXPECT_EQ(ipc_error_display(IpcError{IpcErrorKind::Timeout, "The api didn't answer in time."}),
            "Timeout: The api didn't answer in time.");
}

}  // namespace
}  // namespace uvy::host
