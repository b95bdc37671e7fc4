#include "app/commands_ui/api_fetch.hpp"

#include <gtest/gtest.h>

#include "app/commands_ui/proxy_url.hpp"
#include "tests/host/session/session_fixture.hpp"
#include "tools/dev-service/echo_handler.hpp"

namespace uvy::app {
namespace {

using dev::Answer;
using host::IpcErrorKind;

class ApiFetch : public host::testing::SessionFixture {
 protected:
  ApiFetch() {
    dev::install_echo_handler(*dev_, "/v1/");
    client_ = std::make_shared<host::ServiceClient>(
        http_, host::DeviceInfo{"linux", "test", "1.0.0"}, store_);
  }

  std::string url(std::string_view path) const { return dev_->url(path); }

  std::expected<ProxyResponse, host::IpcError> fetch(ProxyRequest request) {
    return run(api_fetch(*client_, std::move(request)));
  }
  std::expected<ProxyResponse, host::IpcError> get(std::string_view path) {
    return fetch({"GET", url(path), {}, std::nullopt});
  }
  json::Value body_json(const ProxyResponse& response) {
    auto parsed = json::parse(response.body);
    EXPECT_TRUE(parsed.has_value()) << response.body;
    return parsed.value_or(json::Value());
  }

  std::shared_ptr<host::ServiceClient> client_;
};

TEST_F(ApiFetch, ChecksRunInOrderBeforeAnythingIsSent) {
  const std::string origin = dev_->origin();
  const std::string long_query = url("/v1/x?q=") + std::string(2049 - url("/v1/x?q=").size(), 'a');
  struct Case {
    std::string method;
    std::string url;
    IpcErrorKind kind;
    std::string message;
    host::HttpHeaders headers = {};
  };
  const std::vector<Case> cases = {
      {"get", url("/v1/x"), IpcErrorKind::Refused, "This method isn't forwarded."},
      {"OPTIONS", url("/v1/x"), IpcErrorKind::Refused, "This method isn't forwarded."},
      {"HEAD", url("/v1/x"), IpcErrorKind::Refused, "This method isn't forwarded."},
      {"GET", long_query, IpcErrorKind::Refused, "The URL is too long."},
      {"GET", "/v1/x", IpcErrorKind::Refused, "Not a URL."},
      {"GET", "https://127.0.0.1:" + std::to_string(dev_->port()) + "/v1/x", IpcErrorKind::Refused,
       "Only the UVY api is reachable."},
      {"GET", "http://127.0.0.1:1/v1/x", IpcErrorKind::Refused, "Only the UVY api is reachable."},
      {"GET", "http://localhost:" + std::to_string(dev_->port()) + "/v1/x", IpcErrorKind::Refused,
       "Only the UVY api is reachable."},
      {"GET", "mailto:someone@example.com", IpcErrorKind::Refused,
       "Only the UVY api is reachable."},
      {"GET", url("/v1/x#frag"), IpcErrorKind::Refused, "The URL has parts the api never uses."},
      {"GET", "http://user:pw@127.0.0.1:" + std::to_string(dev_->port()) + "/v1/x",
       IpcErrorKind::Refused, "The URL has parts the api never uses."},
      {"GET", url("/v1"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/v2/x"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/v1//x"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/v1/a\\b"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/v1/a;b"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/v1/a%2fb"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/v1/a%5Cb"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/v1/a%2Eb"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/x/../v2/y"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      // An escaped letter spells an auth route past the prefix check.
      {"POST", url("/v1/%61uth/logout"), IpcErrorKind::Refused, "Only /v1/ paths are reachable."},
      {"GET", url("/v1/live"), IpcErrorKind::Refused,
       "The live socket belongs to the desktop app."},
      {"GET", url("/v1/live/x"), IpcErrorKind::Refused,
       "The live socket belongs to the desktop app."},
      {"GET", url("/v1/LIVE"), IpcErrorKind::Refused,
       "The live socket belongs to the desktop app."},
      {"GET", url("/v1/auth/verify"), IpcErrorKind::Refused,
       "Sign-in calls go through the desktop app."},
      {"POST", url("/v1/auth/refresh"), IpcErrorKind::Refused,
       "Sign-in calls go through the desktop app."},
      {"POST", url("/v1/auth"), IpcErrorKind::Refused, "Sign-in calls go through the desktop app."},
      {"POST", url("/v1/AUTH/logout"), IpcErrorKind::Refused,
       "Sign-in calls go through the desktop app."},
      {"POST", url("/v1/Auth/Verify"), IpcErrorKind::Refused,
       "Sign-in calls go through the desktop app."},
      {"GET",
       url("/v1/x"),
       IpcErrorKind::BadRequest,
       "A header value is invalid.",
       {{"Accept", "a\nb"}}},
      {"GET",
       url("/v1/x"),
       IpcErrorKind::BadRequest,
       "A header value is invalid.",
       {{"x-uvy-op-id", std::string("a\x7f")}}},
  };
  for (const auto& c : cases) {
    auto answer = fetch({c.method, c.url, c.headers, std::nullopt});
    ASSERT_FALSE(answer.has_value()) << c.method << " " << c.url;
    EXPECT_EQ(answer.error(), (host::IpcError{c.kind, c.message, std::nullopt, std::nullopt}))
        << c.method << " " << c.url;
  }
  EXPECT_TRUE(dev_->requests().empty());
}

TEST_F(ApiFetch, PassesWhatTheChecksAllow) {
  const std::string prefix = url("/v1/x?q=");
  const std::vector<std::string> allowed = {
      prefix + std::string(2048 - prefix.size(), 'a'),
      url("/v1/livestream"),
      url("/v1/authors"),
      url("/v1/a/./b/../c?x=1"),
      url("/v1/a/%2e%2E/b"),
      url("/v1/a%20b"),
      url("/V1/../v1/z"),
  };
  const std::vector<std::string> targets = {
      "/v1/x?q=" + std::string(2048 - prefix.size(), 'a'),
      "/v1/livestream",
      "/v1/authors",
      "/v1/a/c?x=1",
      "/v1/b",
      "/v1/a%20b",
      "/v1/z",
  };
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    auto answer = fetch({"GET", allowed[i], {}, std::nullopt});
    ASSERT_TRUE(answer.has_value()) << allowed[i] << " " << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(body_json(*answer)["target"], targets[i]) << allowed[i];
  }
}

TEST_F(ApiFetch, KeepsOnlyThreeHeadersUnderLowerCaseNames) {
  sign_in(store_, "a@example.com");
  auto answer = fetch({"GET",
                       url("/v1/h"),
                       {{"Accept", "application/json"},
                        {"Authorization", "x"},
                        {"X-UVY-Op-Id", "op\t1"},
                        {"accept", "text/plain"},
                        {"Cookie", "c=1"}},
                       std::nullopt});
  ASSERT_TRUE(answer.has_value());
  const auto sent = dev_->requests("GET", "/v1/h");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header_values("accept"),
            (std::vector<std::string>{"application/json", "text/plain"}));
  EXPECT_EQ(sent[0].header("x-uvy-op-id"), "op\t1");
  EXPECT_FALSE(sent[0].header("cookie").has_value());
  // The session's token, not the page's.
  EXPECT_NE(sent[0].bearer_token(), std::optional<std::string>("x"));
  EXPECT_TRUE(sent[0].bearer_token().has_value());
}

TEST_F(ApiFetch, TokenRulesByRoute) {
  // Signed out: sent bare, the service's 401 handed back as an answer.
  auto me = get("/v1/me");
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->status, 401);

  const auto session = sign_in(store_, "b@example.com");
  auto with_token = get("/v1/t");
  ASSERT_TRUE(with_token.has_value());
  EXPECT_EQ(body_json(*with_token)["bearer"], session.access_token);

  // A nudge token speaks for itself: no session token, and its 401 is final.
  dev_->enqueue("POST", "/v1/nudges/n1/answer", Answer::error(401, "unauthorized", "no"));
  auto nudge = fetch({"POST",
                      url("/v1/nudges/n1/answer"),
                      {{"X-Nudge-Token", "nt"}},
                      host::ProxyBody{host::ProxyBody::Json{R"({"a":1})"}}});
  ASSERT_TRUE(nudge.has_value());
  EXPECT_EQ(nudge->status, 401);
  EXPECT_FALSE(dev_->requests("POST", "/v1/nudges/n1/answer")[0].bearer_token().has_value());
  EXPECT_EQ(refresh_requests(), 0u);

  auto magic = fetch({"POST",
                      url("/v1/auth/magic-link"),
                      {},
                      host::ProxyBody{host::ProxyBody::Json{R"({"email":"b@example.com"})"}}});
  ASSERT_TRUE(magic.has_value());
  EXPECT_EQ(magic->status, 202);
  const auto sent = dev_->requests("POST", "/v1/auth/magic-link");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].bearer_token().has_value());
  EXPECT_EQ(sent[0].body, R"({"email":"b@example.com"})");
}

TEST_F(ApiFetch, RefreshesOnceOn401AndNeverSendsAThirdTime) {
  sign_in(store_, "c@example.com");
  dev_->enqueue("GET", "/v1/once", Answer::error(401, "unauthorized", "stale"));
  auto retried = get("/v1/once");
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->status, 200);
  const auto sent = dev_->requests("GET", "/v1/once");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].bearer_token(), sent[1].bearer_token());
  EXPECT_EQ(refresh_requests(), 1u);

  dev_->enqueue("GET", "/v1/twice", Answer::error(401, "unauthorized", "first"));
  dev_->enqueue("GET", "/v1/twice", Answer::error(401, "unauthorized", "second"));
  auto final_answer = get("/v1/twice");
  ASSERT_TRUE(final_answer.has_value());
  EXPECT_EQ(final_answer->status, 401);
  EXPECT_EQ(body_json(*final_answer)["message"], "second");
  EXPECT_EQ(dev_->requests("GET", "/v1/twice").size(), 2u);
  EXPECT_EQ(refresh_requests(), 2u);

  // A refresh the service refuses signs the user out; the first 401 goes back.
  dev_->auth().set_refresh_mode(dev::DevAuth::RefreshMode::Reject);
  dev_->enqueue("GET", "/v1/gone", Answer::error(401, "unauthorized", "gone"));
  auto gone = get("/v1/gone");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->status, 401);
  EXPECT_EQ(dev_->requests("GET", "/v1/gone").size(), 1u);
}

TEST_F(ApiFetch, RefreshFailureIsUnreachable) {
  sign_in(store_, "d@example.com");
  dev_->enqueue("GET", "/v1/down", Answer::error(401, "unauthorized", "stale"));
  dev_->enqueue("POST", "/v1/auth/refresh", Answer::error(503, "down", "down"));
  auto answer = get("/v1/down");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), (host::IpcError{IpcErrorKind::Network, "The api can't be reached.",
                                            std::nullopt, std::nullopt}));
}

TEST_F(ApiFetch, AnExpiredTokenWhoseRefreshFailsSendsNothing) {
  const auto session = sign_in(store_, "e@example.com");
  // Past the access token's end, long before the refresh token's; the refresh cannot get through.
  now_ms_ = session.issued_at_ms + dev::DevAuth::kAccessLifetimeMs + 1000;
  dev_->enqueue("POST", "/v1/auth/refresh", Answer::error(503, "down", "down"));
  auto answer = get("/v1/t");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), (host::IpcError{IpcErrorKind::Network, "The api can't be reached.",
                                            std::nullopt, std::nullopt}));
  EXPECT_EQ(refresh_requests(), 1u);
  EXPECT_TRUE(dev_->requests("GET", "/v1/t").empty());
}

TEST_F(ApiFetch, WithholdsAnswersCarryingTokens) {
  sign_in(store_, "e@example.com");
  struct Case {
    Answer answer;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {Answer::json(200, R"({"refresh_token":"r"})"), true},
      {Answer::json(201, R"( {"x":1,"access_token":null} )"), true},
      {Answer::json(200, R"([{"access_token":"a"}])"), false},
      {Answer::json(200, R"({"nested":{"access_token":"a"}})"), false},
      {Answer::json(400, R"({"access_token":"a"})"), false},
      // JSON that the strict reader refuses still carries the token to a browser's parser.
      {Answer::json(200, R"({"a":1,"a":2,"access_token":"a"})"), true},
      {Answer::json(200, R"({"n":1e400,"refresh_token":"r"})"), true},
      {Answer::json(200, R"({"refresh_token":"r","refresh_token":"s"})"), true},
      {Answer::json(200, R"({"a":[1,1],"a":{"b":2}})"), false},
      // Past the nesting limit, and any other text naming a token key: withheld unread.
      {Answer::json(200, R"({"access_token":"a","deep":)" + std::string(200, '[') +
                             std::string(200, ']') + "}"),
       true},
      {Answer::text(200, "access_token"), true},
      {Answer::text(200, "{\"refresh_token\":\"r\""), true},
      {Answer::json(200, std::string(200, '[') + std::string(200, ']')), false},
      {Answer::text(200, "plain words"), false},
  };
  for (const auto& c : cases) {
    dev_->enqueue("GET", "/v1/tok", c.answer);
    auto answer = get("/v1/tok");
    ASSERT_TRUE(answer.has_value());
    if (c.blocked) {
      EXPECT_EQ(*answer, (ProxyResponse{502,
                                        {{"content-type", "application/json"}},
                                        std::string(kDesktopBlockedBody)}));
    } else {
      EXPECT_EQ(answer->status, c.answer.status);
      EXPECT_EQ(answer->body, c.answer.body);
    }
  }
}

TEST_F(ApiFetch, HandsBackStatusKeptHeadersAndLossyText) {
  dev_->enqueue("GET", "/v1/r",
                Answer::text(302, "moved")
                    .with_header("Location", url("/v1/elsewhere"))
                    .with_header("Retry-After", "5")
                    .with_header("Content-Disposition", "attachment; filename=a.txt")
                    .with_header("X-Other", "1"));
  auto redirect = get("/v1/r");
  ASSERT_TRUE(redirect.has_value());
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->headers,
            (host::HttpHeaders{{"content-type", "text/plain; charset=utf-8"},
                               {"retry-after", "5"},
                               {"content-disposition", "attachment; filename=a.txt"}}));
  EXPECT_TRUE(dev_->requests("GET", "/v1/elsewhere").empty());

  dev_->enqueue("GET", "/v1/bytes", Answer::text(200, std::string("a\xff\xe2\x82z", 5)));
  auto lossy = get("/v1/bytes");
  ASSERT_TRUE(lossy.has_value());
  EXPECT_EQ(lossy->body, "a\xef\xbf\xbd\xef\xbf\xbdz");
  EXPECT_EQ(proxy_response_json({200, {{"content-type", "a"}}, "b"}),
            R"({"status":200,"headers":[["content-type","a"]],"body":"b"})");
}

TEST_F(ApiFetch, VerifyRouteKeepsTheTokens) {
  auto multipart =
      fetch({"POST",
             url("/v1/auth/verify"),
             {},
             host::ProxyBody{host::ProxyBody::Multipart{{{"email", {}, {}, "a@b.c", {}}}}}});
  ASSERT_FALSE(multipart.has_value());
  EXPECT_EQ(multipart.error().message, "Sign in with an email and code, or a link.");
  auto empty = fetch({"POST", url("/v1/auth/verify"), {}, std::nullopt});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, IpcErrorKind::BadRequest);

  // A 2xx other than 200 is not adopted, so its tokens stay away from the page too.
  dev_->enqueue("POST", "/v1/auth/verify", Answer::json(201, R"({"access_token":"a"})"));
  auto odd = fetch({"POST",
                    url("/v1/auth/verify"),
                    {},
                    host::ProxyBody{host::ProxyBody::Json{R"({"token":"link-token-1"})"}}});
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->status, 502);

  auto verified = fetch(
      {"POST",
       url("/v1/auth/verify"),
       {{"accept", "x"}},
       host::ProxyBody{host::ProxyBody::Json{R"({"email":"f@example.com","code":"123456"})"}}});
  ASSERT_TRUE(verified.has_value()) << verified.error().message;
  EXPECT_EQ(verified->status, 200);
  const auto body = body_json(*verified);
  EXPECT_EQ(body["access_token"], "held-by-desktop");
  EXPECT_EQ(body["refresh_token"], "held-by-desktop");
  EXPECT_TRUE(std::holds_alternative<host::SignedIn>(run(store_->session_status_now())));
  EXPECT_FALSE(dev_->requests("POST", "/v1/auth/verify").back().header("accept").has_value());
}

TEST(ProxyRequestReader, FormsAndRefusals) {
  const auto read = [](std::string_view text) {
    return proxy_request_from_json(*json::parse(text));
  };
  auto object = read(R"({"url":"u","method":"GET","headers":[["a","b"]],"body":null})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->headers.size(), 1u);
  EXPECT_FALSE(object->body.has_value());
  auto array = read(R"(["POST","u",[],{"text":"{}","kind":"json"}])");
  ASSERT_TRUE(array.has_value());
  ASSERT_TRUE(array->body.has_value());
  EXPECT_EQ(std::get<host::ProxyBody::Json>(array->body->value).text, "{}");
  auto multipart = read(
      R"({"method":"POST","url":"u","body":{"kind":"multipart","parts":[{"name":"f","base64":"AA=="},["n",null,null,"t",null]]}})");
  ASSERT_TRUE(multipart.has_value());
  EXPECT_EQ(std::get<host::ProxyBody::Multipart>(multipart->body->value).parts.size(), 2u);
  auto tagged_array = read(R"({"method":"POST","url":"u","body":["json","x"]})");
  ASSERT_TRUE(tagged_array.has_value());

  for (const auto* bad : {
           R"({"method":"GET"})",
           R"({"method":"GET","url":"u","extra":1})",
           R"({"method":"GET","url":"u","headers":[["a"]]})",
           R"({"method":"GET","url":"u","headers":[["a",1]]})",
           R"({"method":"GET","url":"u","headers":null})",
           R"({"method":"GET","url":"u","body":{"kind":"xml","text":"x"}})",
           R"({"method":"GET","url":"u","body":{"kind":"json"}})",
           R"({"method":"GET","url":"u","body":{"kind":"json","text":"x","parts":[]}})",
           R"({"method":"GET","url":"u","body":{"kind":"multipart","parts":[{"text":"t"}]}})",
           R"({"method":"GET","url":"u","body":{"kind":"multipart","parts":[{"name":"n","x":1}]}})",
           R"(["GET"])",
       }) {
    EXPECT_FALSE(read(bad).has_value()) << bad;
  }
}

TEST(ProxyUrl, ReadsAsABrowserDoes) {
  auto base = parse_proxy_url("https://api.uvy.app/");
  ASSERT_TRUE(base.has_value());
  for (const auto* same : {"https://api.uvy.app:443/v1/x", "HTTPS://API.UVY.APP/v1/x",
                           "https://api.uvy.app:/v1/x", " https://api.uvy.app/v1/x\n"}) {
    auto url = parse_proxy_url(same);
    ASSERT_TRUE(url.has_value()) << same;
    EXPECT_TRUE(same_origin(*url, *base)) << same;
  }
  for (const auto* other : {"http://api.uvy.app/v1/x", "https://api.uvy.app:8443/v1/x",
                            "https://api.uvy.app.evil.example/v1/x"}) {
    auto url = parse_proxy_url(other);
    ASSERT_TRUE(url.has_value()) << other;
    EXPECT_FALSE(same_origin(*url, *base)) << other;
  }
  for (const auto* bad :
       {"", "/v1/x", "1http://x/", "https://", "https://h:99999/", "https://h:x/"}) {
    EXPECT_FALSE(parse_proxy_url(bad).has_value()) << bad;
  }
  auto url = parse_proxy_url("https://api.uvy.app/v1/a/b/..?q=a b");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path, "/v1/a/");
  EXPECT_EQ(url->query, "q=a%20b");
}

}  // namespace
}  // namespace uvy::app
