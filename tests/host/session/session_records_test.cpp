#include "host/session/session_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uvy::host {
namespace {

TEST(SessionStatusJson, Forms) {
  struct Case {
    SessionStatus status;
    std::string json;
  };
  const std::vector<Case> cases = {
      {SignedIn{"u-1", "d\"1"}, R"({"state":"signed_in","user_id":"u-1","device_id":"d\"1"})"},
      {SignedOut{}, R"({"state":"signed_out","reason":null})"},
      {SignedOut{SignedOutReason::SignedOut}, R"({"state":"signed_out","reason":"signed_out"})"},
      {SignedOut{SignedOutReason::RefreshRejected},
       R"({"state":"signed_out","reason":"refresh_rejected"})"},
      {SignedOut{SignedOutReason::RefreshLost},
       R"({"state":"signed_out","reason":"refresh_lost"})"},
      {SignedOut{SignedOutReason::Unauthorized},
       R"({"state":"signed_out","reason":"unauthorized"})"},
      {SignedOut{SignedOutReason::NoSession}, R"({"state":"signed_out","reason":"no_session"})"},
      {SignedOut{SignedOutReason::KeychainUnavailable},
       R"({"state":"signed_out","reason":"keychain_unavailable"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_status_json_text(c.status), c.json);
}

TEST(SessionStatusJson, Equality) {
  EXPECT_EQ(SessionStatus(SignedOut{}), SessionStatus(SignedOut{}));
  EXPECT_NE(SessionStatus(SignedOut{}), SessionStatus(SignedOut{SignedOutReason::NoSession}));
  EXPECT_EQ(SessionStatus(SignedIn{"u", "d"}), SessionStatus(SignedIn{"u", "d"}));
  EXPECT_NE(SessionStatus(SignedIn{"u", "d"}), SessionStatus(SignedIn{"u", "e"}));
}

TEST(StoredSessionRecord, WritesCompactKeysInOrder) {
  const StoredSession session{1, "r-\"1\"", "2030-01-01T00:00:00Z", "u-ü", "d\n1"};
  const std::string text = stored_session_json_text(session);
  EXPECT_EQ(text, R"({"v":1,"refresh_token":"r-\"1\"","refresh_expires_at":"2030-01-01T00:00:00Z",)"
                  R"("user_id":"u-ü","device_id":"d\n1"})");
  EXPECT_EQ(stored_session_from_json(text), session);
}

TEST(StoredSessionRecord, Reading) {
  const std::string tail =
      R"("refresh_token":"r","refresh_expires_at":"e","user_id":"u","device_id":"d")";
  struct Case {
    std::string text;
    std::optional<std::uint32_t> v;  // none: unreadable
  };
  const std::vector<Case> cases = {
      {"{\"v\":1," + tail + "}", 1},
      {"{\"v\":4294967295," + tail + "}", 4294967295u},
      {"{\"v\":7," + tail + ",\"extra\":[1,{}]}", 7},
      {R"([2,"r","e","u","d"])", 2},
      {R"([2,"r","e","u"])", std::nullopt},
      {"{" + tail + "}", std::nullopt},
      {"{\"v\":4294967296," + tail + "}", std::nullopt},
      {"{\"v\":-1," + tail + "}", std::nullopt},
      {"{\"v\":1.0," + tail + "}", std::nullopt},
      {"{\"v\":\"1\"," + tail + "}", std::nullopt},
      {"{\"v\":1,\"v\":1," + tail + "}", std::nullopt},
      {"{\"v\":1," + tail + ",\"user_id\":\"again\"}", std::nullopt},
      {R"({"v":1,"refresh_token":null,"refresh_expires_at":"e","user_id":"u","device_id":"d"})",
       std::nullopt},
      {R"({"v":1,"refresh_token":"r","refresh_expires_at":5,"user_id":"u","device_id":"d"})",
       std::nullopt},
      {"{\"v\":1," + tail + "} x", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = stored_session_from_json(c.text);
    if (c.v) {
      ASSERT_TRUE(read.has_value()) << c.text;
      EXPECT_EQ(read->v, *c.v);
      EXPECT_EQ(read->refresh_token, "r");
      EXPECT_EQ(read->device_id, "d");
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

constexpr std::string_view kTokens =
    R"({"access_token":"a","access_expires_at":"x","refresh_token":"r",)"
    R"("refresh_expires_at":"y","user":{"id":"u-1","name":"N"},"device_id":"d"})";

TEST(AuthTokensReader, ReadsTheSixMembers) {
  const auto tokens = auth_tokens_from_json(kTokens);
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(tokens->access_token, "a");
  EXPECT_EQ(tokens->access_expires_at, "x");
  EXPECT_EQ(tokens->refresh_token, "r");
  EXPECT_EQ(tokens->refresh_expires_at, "y");
  EXPECT_EQ(tokens->device_id, "d");
  EXPECT_EQ(auth_tokens_user_id(*tokens), "u-1");

  const auto array = auth_tokens_from_json(R"(["a","x","r","y",{"id":"u-2"},"d"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(auth_tokens_user_id(*array), "u-2");
}

TEST(AuthTokensReader, SkipsOtherMembersWhateverTheyHold) {
  const std::string tail =
      R"("access_token":"a","access_expires_at":"x","refresh_token":"r",)"
      R"("refresh_expires_at":"y","user":{"id":"u-1","id":"u-2"},"device_id":"d"})";
  for (const std::string skipped :
       {R"("extra":{"k":1,"k":2},)", R"("extra":[1e400],)", R"("n":-1e999,)"}) {
    const auto tokens = auth_tokens_from_json("{" + skipped + tail);
    ASSERT_TRUE(tokens.has_value()) << skipped;
    // "user" is any JSON value: a key repeated inside it keeps its last value.
    EXPECT_EQ(auth_tokens_user_id(*tokens), "u-2");
  }
  EXPECT_FALSE(auth_tokens_from_json(R"({"user":{"n":1e400},)" + tail.substr(0)).has_value());
}

TEST(AuthTokensReader, Unreadable) {
  const std::vector<std::string> cases = {
      R"({"access_token":"a","access_expires_at":"x","refresh_token":"r","refresh_expires_at":"y","user":{}})",
      R"({"access_token":"a","access_expires_at":"x","refresh_token":null,"refresh_expires_at":"y","user":{},"device_id":"d"})",
      R"({"access_token":"a","access_expires_at":"x","refresh_token":"r","refresh_expires_at":"y","user":{},"device_id":7})",
      R"({"access_token":"a","access_token":"b","access_expires_at":"x","refresh_token":"r","refresh_expires_at":"y","user":{},"device_id":"d"})",
      R"(["a","x","r","y",{}])",
      R"(["a","x","r","y",{},"d","z"])",
      R"("a")",
      "",
  };
  for (const auto& text : cases) EXPECT_FALSE(auth_tokens_from_json(text).has_value()) << text;
}

TEST(AuthTokensReader, UserIdOnlyFromATextId) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"id":"u"})", "u"},   {R"({"id":42})", std::nullopt}, {R"({})", std::nullopt},
      {R"("u")", std::nullopt}, {R"(null)", std::nullopt},      {R"(["u"])", std::nullopt},
  };
  for (const auto& [user, id] : cases) {
    const auto tokens =
        auth_tokens_from_json(R"({"access_token":"a","access_expires_at":"x","refresh_token":"r",)"
                              R"("refresh_expires_at":"y","device_id":"d","user":)" +
                              user + "}");
    ASSERT_TRUE(tokens.has_value()) << user;
    EXPECT_EQ(auth_tokens_user_id(*tokens), id) << user;
  }
}

}  // namespace
}  // namespace uvy::host
