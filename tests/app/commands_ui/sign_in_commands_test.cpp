#include "app/commands_ui/sign_in_commands.hpp"

#include <gtest/gtest.h>

#include "host/session/session_store.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using dev::Answer;
using host::IpcErrorKind;

class SignInCommands : public host::testing::SessionFixture {
 protected:
  SignInCommands() {
    client_ = std::make_shared<host::ServiceClient>(http_, host::DeviceInfo{"mac", "Mac", "1.0.0"},
                                                    store_);
  }

  std::string start_google() {
    std::string opened;
    auto started =
        sign_in_google(*client_, runtime::system_random_source(), [&](const std::string& url) {
          opened = url;
          return true;
        });
    EXPECT_TRUE(started.has_value());
    return opened;
  }

  std::string link_for(const std::string& start_url) {
    const auto query = start_url.substr(start_url.find("code_challenge=") + 15);
    return "uvy://auth/verify?token=" + dev_->auth().start_google_sign_in(query);
  }

  std::shared_ptr<host::ServiceClient> client_;
};

TEST_F(SignInCommands, ChecksComeFirstAndInOrder) {
  struct Case {
    std::string email;
    std::string code;
    std::string message;
  };
  const std::string at_255 = std::string(243, 'a') + "@example.com";
  ASSERT_EQ(at_255.size(), 255u);
  const std::vector<Case> cases = {
      {"", "123456", "Enter your email address."},
      {"   ", "123456", "Enter your email address."},
      // No-break, em and ideographic spaces are white space as well.
      {"\xc2\xa0\xe2\x80\x83\xe3\x80\x80", "123456", "Enter your email address."},
      {"no-at.example.com", "123456", "Enter your email address."},
      {at_255, "123456", "Enter your email address."},
      {"bad", "12", "Enter your email address."},
      {"a@b.c", "12345", "The code is 6 digits."},
      {"a@b.c", "1234567", "The code is 6 digits."},
      {"a@b.c", " 12345", "The code is 6 digits."},
      {"a@b.c", "12345 ", "The code is 6 digits."},
      {"a@b.c", "\xef\xbc\x91\xef\xbc\x92", "The code is 6 digits."},
  };
  for (const auto& c : cases) {
    auto answer = run(sign_in_code(*client_, c.email, c.code));
    ASSERT_FALSE(answer.has_value()) << c.email << "/" << c.code;
    EXPECT_EQ(answer.error(), host::bad_request_error(c.message)) << c.email << "/" << c.code;
  }
  const std::vector<std::pair<std::string, bool>> tokens = {
      {std::string(31, 'a'), false},       {std::string(32, 'a'), true},
      {std::string(128, 'Z'), true},       {std::string(129, 'Z'), false},
      {std::string(40, 'a') + "=", false}, {std::string(40, 'a') + ".", false},
      {" " + std::string(40, 'a'), false}, {std::string(20, '-') + std::string(20, '_'), true},
  };
  for (const auto& [token, shaped] : tokens) {
    EXPECT_EQ(is_sign_in_token_shape(token), shaped) << token;
    if (!shaped) {
      auto answer = run(sign_in_token(*client_, token));
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), host::bad_request_error("That sign-in link isn't valid."));
    }
  }
  EXPECT_TRUE(dev_->requests().empty());
}

TEST_F(SignInCommands, SignsInWithTrimmedEmailAndWithToken) {
  auto signed_in = run(sign_in_code(*client_, "  ada@example.com \t", "123456"));
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_TRUE(std::holds_alternative<host::SignedIn>(*signed_in));
  const auto body = nlohmann::json::parse(dev_->requests("POST", "/v1/auth/verify")[0].body);
  EXPECT_EQ(body["email"], "ada@example.com");
  // A no-break space pasted around the address goes too.
  ASSERT_TRUE(run(sign_in_code(*client_,
                               "\xc2\xa0"
                               "ada@example.com"
                               "\xe2\x80\xa8",
                               "123456")));
  const auto pasted = nlohmann::json::parse(dev_->requests("POST", "/v1/auth/verify")[1].body);
  EXPECT_EQ(pasted["email"], "ada@example.com");

  dev_->enqueue("POST", "/v1/auth/verify", Answer::error(400, "invalid_code", "Wrong code."));
  auto refused = run(sign_in_code(*client_, "ada@example.com", "000000"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, IpcErrorKind::Http);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().code, "invalid_code");

  auto by_token = run(sign_in_token(*client_, std::string(40, 't')));
  ASSERT_TRUE(by_token.has_value());
  EXPECT_TRUE(std::holds_alternative<host::SignedIn>(*by_token));
  EXPECT_TRUE(std::holds_alternative<host::SignedIn>(run(session_status(*client_))));
}

TEST_F(SignInCommands, SignOutSendsTheHeldTokenOnlyWhileItIsValid) {
  auto nobody = run(sign_out(*client_));
  EXPECT_TRUE(std::holds_alternative<host::SignedOut>(nobody));
  EXPECT_TRUE(dev_->requests("POST", "/v1/auth/logout").empty());

  const auto session = sign_in(store_, "b@example.com");
  EXPECT_TRUE(std::holds_alternative<host::SignedOut>(run(sign_out(*client_))));
  const auto logouts = dev_->requests("POST", "/v1/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].bearer_token(), session.access_token);
  EXPECT_FALSE(record().has_value());

  sign_in(store_, "c@example.com");
  now_ms_ += host::kAccessTokenLifetimeMs;  // the token has just expired
  EXPECT_TRUE(std::holds_alternative<host::SignedOut>(run(sign_out(*client_))));
  EXPECT_EQ(dev_->requests("POST", "/v1/auth/logout").size(), 1u);
  EXPECT_EQ(refresh_requests(), 0u);
}

TEST_F(SignInCommands, StalledLogoutWaitsFiveSecondsAtMost) {
  sign_in(store_, "d@example.com");
  dev_->enqueue("POST", "/v1/auth/logout", Answer::hang());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::holds_alternative<host::SignedOut>(run(sign_out(*client_))));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 8000ms);
}

TEST_F(SignInCommands, GoogleStartAddressAndItsFailures) {
  const std::string opened = start_google();
  const std::string prefix = dev_->url("/v1/auth/google/start?return=app&code_challenge=");
  ASSERT_TRUE(opened.starts_with(prefix)) << opened;
  EXPECT_EQ(opened.size(), prefix.size() + 43);

  auto pkce = make_pkce(runtime::system_random_source());
  ASSERT_TRUE(pkce.has_value());
  EXPECT_EQ(pkce->verifier.size(), 43u);
  EXPECT_EQ(pkce->challenge.size(), 43u);
  // RFC 7636 appendix B: its 32 octets give its verifier, and that verifier its challenge.
  const std::uint8_t octets[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                   125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                   191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const auto rfc = make_pkce([&](std::span<std::uint8_t> out) {
    if (out.size() != sizeof octets) return false;
    std::copy(std::begin(octets), std::end(octets), out.begin());
    return true;
  });
  ASSERT_TRUE(rfc.has_value());
  EXPECT_EQ(rfc->verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(rfc->challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  auto closed = sign_in_google(*client_, runtime::system_random_source(),
                               [](const std::string&) { return false; });
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(),
            (host::IpcError{IpcErrorKind::Unavailable, "The browser couldn't be opened.",
                            std::nullopt, std::nullopt}));
  EXPECT_TRUE((*client_->pending_google_sign_in().lock())->has_value());

  bool opened_anyway = false;
  auto no_entropy = sign_in_google(
      *client_, [](std::span<std::uint8_t>) { return false; },
      [&](const std::string&) { return opened_anyway = true; });
  ASSERT_FALSE(no_entropy.has_value());
  EXPECT_EQ(no_entropy.error().kind, IpcErrorKind::Unavailable);
  EXPECT_FALSE(opened_anyway);
}

TEST_F(SignInCommands, LinkShapes) {
  const std::string token(40, 'k');
  const std::vector<std::pair<std::string, bool>> links = {
      {"uvy://auth/verify?token=" + token, true},
      {"UVY://auth/verify?token=" + token + "#frag", true},
      {"uvy://user@auth:99/verify?token=" + token, true},
      {"uvy://auth/verify?token=" + token + "&", true},
      {"uvy://auth/verify?token=" + token + "&x=1", false},
      {"uvy://auth/verify?token=" + std::string(20, 'k') + "+" + std::string(20, 'k'), false},
      {"uvy://auth/verify?token=" + std::string(20, 'k'), false},
      {"uvy://auth/verify/?token=" + token, false},
      {"uvy://other/verify?token=" + token, false},
      {"https://auth/verify?token=" + token, false},
      {"uvy:auth/verify?token=" + token, false},
      {"uvy://auth/verify", false},
      // Not URLs at all, though the host reads "auth" up to the colon.
      {"uvy://auth:x/verify?token=" + token, false},
      {"uvy://auth:65536/verify?token=" + token, false},
      {"uvy://auth:99999999999999999999/verify?token=" + token, false},
      {"uvy://auth:65535/verify?token=" + token, true},
  };
  for (const auto& [link, ok] : links) {
    EXPECT_EQ(sign_in_link_token(link).has_value(), ok) << link;
  }
  EXPECT_EQ(sign_in_link_token("uvy://auth/verify?token=" + std::string(39, 'k') + "%41"),
            std::string(39, 'k') + "A");
}

TEST_F(SignInCommands, GoogleSignInCompletesThroughItsLink) {
  start_google();
  const std::string second = start_google();
  auto done = run(complete_sign_in_link(*client_, link_for(second)));
  EXPECT_EQ(done.kind, SignInLinkOutcome::Kind::SignedIn);
  EXPECT_TRUE(std::holds_alternative<host::SignedIn>(run(session_status(*client_))));
  EXPECT_FALSE((*client_->pending_google_sign_in().lock())->has_value());
}

TEST_F(SignInCommands, OnlyTheLatestVerifierMatches) {
  const std::string first = start_google();
  start_google();
  auto refused = run(complete_sign_in_link(*client_, link_for(first)));
  EXPECT_EQ(refused.kind, SignInLinkOutcome::Kind::Refused);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->kind, IpcErrorKind::Http);
  EXPECT_EQ(refused.error->status, 400);
}

TEST_F(SignInCommands, WaitingSignInLastsTenMinutesInclusive) {
  const std::string opened = start_google();
  now_ms_ += 600001;
  auto stale = run(complete_sign_in_link(*client_, link_for(opened)));
  EXPECT_EQ(stale.kind, SignInLinkOutcome::Kind::Ignored);
  EXPECT_TRUE((*client_->pending_google_sign_in().lock())->has_value());  // left in place

  const std::string fresh = start_google();
  now_ms_ += 600000;
  auto accepted = run(complete_sign_in_link(*client_, link_for(fresh)));
  EXPECT_EQ(accepted.kind, SignInLinkOutcome::Kind::SignedIn);
}

TEST_F(SignInCommands, TwoLinksRaceForOneVerifier) {
  const std::string opened = start_google();
  const std::string link = link_for(opened);
  auto a = runtime_.spawn(complete_sign_in_link(*client_, link));
  auto b = runtime_.spawn(complete_sign_in_link(*client_, link));
  const auto ra = a.join_blocking();
  const auto rb = b.join_blocking();
  ASSERT_TRUE(ra.has_value() && rb.has_value());
  const int signed_in = (ra->kind == SignInLinkOutcome::Kind::SignedIn) +
                        (rb->kind == SignInLinkOutcome::Kind::SignedIn);
  const int ignored = (ra->kind == SignInLinkOutcome::Kind::Ignored) +
                      (rb->kind == SignInLinkOutcome::Kind::Ignored);
  EXPECT_EQ(signed_in, 1);
  EXPECT_EQ(ignored, 1);
  EXPECT_EQ(dev_->requests("POST", "/v1/auth/verify").size(), 1u);
}

}  // namespace
}  // namespace uvy::app
