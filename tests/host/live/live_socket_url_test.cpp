#include "host/live/live_socket_url.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace uvy::host {
namespace {

TEST(LiveSocketUrl, SchemePathAndToken) {
  struct Row {
    const char* base;
    const char* token;
    const char* url;
  };
  const Row rows[] = {
      {"https://api.example.test/", "abc", "wss://api.example.test/v1/live?token=abc"},
      {"http://127.0.0.1:8080/", "abc", "ws://127.0.0.1:8080/v1/live?token=abc"},
      {"HTTPS://api.example.test:444/base/path?x=1#frag", "t",
       "wss://api.example.test:444/v1/live?token=t"},
      {"ftp://api.example.test/", "t", "ws://api.example.test/v1/live?token=t"},
      {"https://api.example.test/", "a b+c/d?e&f=g%h*-._~",
       "wss://api.example.test/v1/live?token=a+b%2Bc%2Fd%3Fe%26f%3Dg%25h*-._%7E"},
      {"https://api.example.test/", "\xC3\xA9", "wss://api.example.test/v1/live?token=%C3%A9"},
  };
  for (const Row& row : rows) {
    auto base = boost::urls::parse_uri(row.base);
    ASSERT_TRUE(base.has_value()) << row.base;
    EXPECT_EQ(live_socket_url(*base, row.token), row.url) << row.base;
  }
}

}  // namespace
}  // namespace uvy::host
