#include "tools/dev-service/quick_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/dev-service/clients.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {
namespace {

using testing::CurlClient;

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

std::string wav(std::size_t samples) {
  std::string out = "RIFF....WAVEfmt ";
  out.resize(44 + 2 * samples, '\0');
  return out;
}

std::string form(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += "--XyZ\r\n" + p + "\r\n";
  return out + "--XyZ--\r\n";
}

std::string field(std::string_view name, std::string_view value) {
  return "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value);
}

std::string clip_part(const std::string& data, std::string_view type = "audio/wav") {
  return "Content-Disposition: form-data; name=\"clip\"; filename=\"voice-note.wav\"\r\n"
         "Content-Type: " +
         std::string(type) + "\r\n\r\n" + data;
}

TEST(DevServiceQuickLog, ReadsFormDataPartsWithTheirNamesFilesAndBytes) {
  const std::string bytes = std::string("a\r\n--Xy\0b\r\n", 11);
  const auto parts = parse_form_data(
      kType, form({field("note", "Reading"), clip_part(bytes, "application/octet-stream")}));
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(*parts, (std::vector<FormPart>{
                        {"note", std::nullopt, std::nullopt, "Reading"},
                        {"clip", "voice-note.wav", "application/octet-stream", bytes},
                    }));
  struct Case {
    std::string content_type;
    std::string body;
  };
  const Case refused[] = {
      {"application/json", form({field("note", "x")})},
      {"multipart/form-data", form({field("note", "x")})},
      {std::string(kType), "--XyZ\r\n" + field("note", "x")},
      {std::string(kType), "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--"},
      {std::string(kType), "--XyZ\r\nno header end\r\n--XyZ--"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(parse_form_data(c.content_type, c.body).has_value()) << c.body;
  }
}

TEST(DevServiceQuickLog, KeepsTheNotesAndClipsOfSignedInUsersAndListsTheirOwn) {
  auto started = DevService::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  DevService& service = **started;
  const DevSession ann = service.auth().sign_in("ann@example.com");
  const DevSession bob = service.auth().sign_in("bob@example.com");
  CurlClient client;
  auto send = [&](const DevSession* who, std::string method, std::optional<std::string> body) {
    std::vector<std::string> headers = {"content-type: " + std::string(kType)};
    if (who) headers.push_back("authorization: Bearer " + who->access_token);
    return client.perform({.method = std::move(method),
                           .url = service.url("/v1/quick-log"),
                           .headers = headers,
                           .body = std::move(body)});
  };
  const auto time = field("logged_at", "2026-06-10T08:30:00.000Z");

  const auto spoken =
      send(&ann, "POST",
           form({field("note", "Standup"), time, field("recorded_at", "2026-06-10T08:29:50.000Z"),
                 field("duration_ms", "2500"), clip_part(wav(40000))}));
  EXPECT_EQ(spoken.status, 201) << spoken.body;
  EXPECT_EQ(send(&bob, "POST", form({field("note", "Lunch"), time})).status, 201);

  struct Case {
    const DevSession* who;
    std::string body;
    long status;
  };
  const Case refused[] = {
      {nullptr, form({field("note", "x"), time}), 401},
      {&ann, "not a form", 400},
      {&ann, form({field("note", "x")}), 400},
      {&ann, form({field("note", ""), time}), 400},
      {&ann, form({field("note", std::string(501, 'x')), time}), 400},
      {&ann, form({field("note", "x"), time, clip_part("not a wav")}), 400},
      {&ann, form({field("note", "x"), time, clip_part(wav(10), "audio/mpeg")}), 400},
      {&ann, form({field("note", "x"), time, field("duration_ms", "2.5")}), 400},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(send(c.who, "POST", c.body).status, c.status) << c.body;
  }

  const auto listed = send(&ann, "GET", std::nullopt);
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(nlohmann::json::parse(listed.body),
            nlohmann::json::parse(R"({"entries":[{"id":"ql_0001","note":"Standup",
              "logged_at":"2026-06-10T08:30:00.000Z","recorded_at":"2026-06-10T08:29:50.000Z",
              "duration_ms":2500,"clip_bytes":80044}]})"));
  EXPECT_EQ(send(nullptr, "GET", std::nullopt).status, 401);
}

}  // namespace
}  // namespace uvy::dev
