#include "host/multipart/multipart.hpp"

#include <gtest/gtest.h>

#include <set>

#include "host/multipart/base64.hpp"

namespace uvy::host {
namespace {

constexpr std::string_view kBoundary = "uvy-000102030405060708090a0b";

ProxyBody form(std::vector<ProxyPart> parts) {
  return ProxyBody{ProxyBody::Multipart{std::move(parts)}};
}

ProxyPart text_part(std::string name, std::string text) {
  ProxyPart part;
  part.name = std::move(name);
  part.text = std::move(text);
  return part;
}

ProxyPart file_part(std::string name, std::string base64) {
  ProxyPart part;
  part.name = std::move(name);
  part.base64 = std::move(base64);
  return part;
}

// The message of the failure, or "ok".
std::string outcome(const ProxyBody& body, std::string_view boundary = kBoundary) {
  auto built = build_multipart_body(body, boundary);
  if (built) return "ok";
  EXPECT_FALSE(built.error().status.has_value());
  EXPECT_FALSE(built.error().code.has_value());
  return std::string(ipc_error_kind_name(built.error().kind)) + ": " + built.error().message;
}

TEST(Base64Strict, DecodesOnlyCanonicalStandardText) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/8=", "\xfb\xff"},
      {"QQ", std::nullopt},      // padding left off
      {"QR==", std::nullopt},    // data bits in the unused low bits
      {"QUJ=", std::nullopt},    // likewise with one "="
      {"Q===", std::nullopt},    // more padding than the data needs
      {"QQ=A", std::nullopt},    // padding in the middle
      {"QUJD\n", std::nullopt},  // line break
      {"QU JD", std::nullopt},   // blank
      {"-_8=", std::nullopt},    // URL-safe alphabet
      {"QUJDQQ==QUJD", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64_strict(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value()) << c.text;
      EXPECT_EQ(*decoded, *c.bytes) << c.text;
    } else {
      EXPECT_FALSE(decoded.has_value()) << c.text;
    }
  }
}

TEST(MultipartBody, LaysOutPartsWithOptionalLines) {
  ProxyPart file = file_part("upload", "aGk=");
  file.filename = "a.png";
  file.content_type = "image/png";
  auto built = build_multipart_body(form({text_part("note", "hello"), file}), kBoundary);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->content_type, "multipart/form-data; boundary=uvy-000102030405060708090a0b");
  EXPECT_EQ(built->bytes,
            "--uvy-000102030405060708090a0b\r\n"
            "Content-Disposition: form-data; name=\"note\"\r\n"
            "\r\n"
            "hello\r\n"
            "--uvy-000102030405060708090a0b\r\n"
            "Content-Disposition: form-data; name=\"upload\"; filename=\"a.png\"\r\n"
            "Content-Type: image/png\r\n"
            "\r\n"
            "hi\r\n"
            "--uvy-000102030405060708090a0b--\r\n");
}

TEST(MultipartBody, JsonTextIsSentUnchangedUpToItsLimit) {
  auto empty = build_multipart_body(ProxyBody{ProxyBody::Json{""}}, kBoundary);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->bytes, "");
  EXPECT_EQ(empty->content_type, "application/json");

  // Not checked as JSON, and the boundary does not matter.
  auto odd = build_multipart_body(ProxyBody{ProxyBody::Json{std::string(kBoundary) + "{"}}, "");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->bytes, std::string(kBoundary) + "{");

  EXPECT_EQ(outcome(ProxyBody{ProxyBody::Json{std::string(kMaxRequestBodyBytes, 'x')}}), "ok");
  EXPECT_EQ(outcome(ProxyBody{ProxyBody::Json{std::string(kMaxRequestBodyBytes + 1, 'x')}}),
            "TooLarge: The request is too large.");
}

TEST(MultipartBody, RefusesEachFaultWithItsMessage) {
  EXPECT_EQ(kMaxBase64Chars, 5592408u);
  auto with = [](auto change) {
    ProxyPart part = text_part("field", "value");
    change(part);
    return form({part});
  };
  struct Case {
    const char* what;
    ProxyBody body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no part", form({}), "BadRequest: A form has one to eight parts."},
      {"nine parts", form(std::vector<ProxyPart>(9, text_part("a", ""))),
       "BadRequest: A form has one to eight parts."},
      {"eight parts", form(std::vector<ProxyPart>(8, text_part("a", ""))), "ok"},
      {"empty text", with([](ProxyPart& p) { p.text = ""; }), "ok"},
      {"64-char name", with([](ProxyPart& p) { p.name = std::string(64, 'n'); }), "ok"},
      {"65-char name", with([](ProxyPart& p) { p.name = std::string(65, 'n'); }),
       "BadRequest: A form field's name is invalid."},
      {"empty name", with([](ProxyPart& p) { p.name = ""; }),
       "BadRequest: A form field's name is invalid."},
      {"blank in name", with([](ProxyPart& p) { p.name = "a b"; }),
       "BadRequest: A form field's name is invalid."},
      {"slash in name", with([](ProxyPart& p) { p.name = "a/b"; }),
       "BadRequest: A form field's name is invalid."},
      {"non-ASCII name", with([](ProxyPart& p) { p.name = "\xC3\xA9t\xC3\xA9"; }),
       "BadRequest: A form field's name is invalid."},
      {"neither text nor file", with([](ProxyPart& p) { p.text.reset(); }),
       "BadRequest: A form field is text or a file."},
      {"both text and file", with([](ProxyPart& p) { p.base64 = "QQ=="; }),
       "BadRequest: A form field is text or a file."},
      {"bad base64", form({file_part("f", "QQ")}), "BadRequest: A file part isn't base64."},
      {"base64 over its limit", form({file_part("f", std::string(kMaxBase64Chars + 4, 'A'))}),
       "TooLarge: The request is too large."},
      // Exactly at the limit the text is decoded: bad characters then show as bad base64.
      {"base64 of exactly its limit", form({file_part("f", std::string(kMaxBase64Chars, '!'))}),
       "BadRequest: A file part isn't base64."},
      {"base64 one over its limit", form({file_part("f", std::string(kMaxBase64Chars + 1, '!'))}),
       "TooLarge: The request is too large."},
      {"boundary in text", with([](ProxyPart& p) { p.text = "x" + std::string(kBoundary) + "y"; }),
       "BadRequest: The form's boundary appears in its data."},
      {"128-char file name", with([](ProxyPart& p) { p.filename = std::string(128, 'f'); }), "ok"},
      {"129-char file name", with([](ProxyPart& p) { p.filename = std::string(129, 'f'); }),
       "BadRequest: A file name is invalid."},
      {"empty file name", with([](ProxyPart& p) { p.filename = ""; }),
       "BadRequest: A file name is invalid."},
      {"content type with suffix",
       with([](ProxyPart& p) { p.content_type = "application/vnd.a+json"; }), "ok"},
      {"upper-case content type", with([](ProxyPart& p) { p.content_type = "Image/png"; }),
       "BadRequest: A part's content type is invalid."},
      {"content type parameter",
       with([](ProxyPart& p) { p.content_type = "text/plain; charset=utf-8"; }),
       "BadRequest: A part's content type is invalid."},
      {"empty type", with([](ProxyPart& p) { p.content_type = "/png"; }),
       "BadRequest: A part's content type is invalid."},
      {"empty subtype", with([](ProxyPart& p) { p.content_type = "image/"; }),
       "BadRequest: A part's content type is invalid."},
      {"second slash", with([](ProxyPart& p) { p.content_type = "image/png/x"; }),
       "BadRequest: A part's content type is invalid."},
      {"no slash", with([](ProxyPart& p) { p.content_type = "image"; }),
       "BadRequest: A part's content type is invalid."},
      {"101-char content type",
       with([](ProxyPart& p) { p.content_type = "a/" + std::string(99, 'b'); }),
       "BadRequest: A part's content type is invalid."},
      {"100-char content type",
       with([](ProxyPart& p) { p.content_type = "a/" + std::string(98, 'b'); }), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.expected) << c.what;
}

TEST(MultipartBody, ChecksRunInOrderAndTheFirstFailureWins) {
  // A bad name wins over a missing text, which wins over bad base64.
  ProxyPart nameless;
  EXPECT_EQ(outcome(form({nameless})), "BadRequest: A form field's name is invalid.");
  ProxyPart both = file_part("f", "!!");
  both.text = "x";
  EXPECT_EQ(outcome(form({both})), "BadRequest: A form field is text or a file.");
  // Size before decoding: an over-long text of bad characters is too large, not bad base64.
  EXPECT_EQ(outcome(form({file_part("f", std::string(kMaxBase64Chars + 1, '!'))})),
            "TooLarge: The request is too large.");
  // Data before the file name and the content type.
  ProxyPart clash = text_part("f", std::string(kBoundary));
  clash.filename = "bad name";
  clash.content_type = "Bad";
  EXPECT_EQ(outcome(form({clash})), "BadRequest: The form's boundary appears in its data.");
  ProxyPart names = text_part("f", "x");
  names.filename = "bad name";
  names.content_type = "Bad";
  EXPECT_EQ(outcome(form({names})), "BadRequest: A file name is invalid.");
  // Parts are checked one after the other: the first part's fault is reported.
  ProxyPart typed = text_part("g", "x");
  typed.content_type = "Bad";
  EXPECT_EQ(outcome(form({typed, text_part("bad name", "x")})),
            "BadRequest: A part's content type is invalid.");
}

TEST(MultipartBody, BoundaryInDecodedFileDataIsFound) {
  // "uvy-000102030405060708090a0b" in base64.
  EXPECT_EQ(outcome(form({file_part("f", "dXZ5LTAwMDEwMjAzMDQwNTA2MDcwODA5MGEwYg==")})),
            "BadRequest: The form's boundary appears in its data.");
}

TEST(MultipartBody, BodySizeIsTestedAfterEachPart) {
  // The closing line is not counted: one part whose body is exactly the limit passes.
  const std::size_t overhead =
      build_multipart_body(form({text_part("a", "")}), kBoundary)->bytes.size() -
      (kBoundary.size() + 6);
  EXPECT_EQ(outcome(form({text_part("a", std::string(kMaxRequestBodyBytes - overhead, 'x'))})),
            "ok");
  EXPECT_EQ(outcome(form({text_part("a", std::string(kMaxRequestBodyBytes - overhead + 1, 'x'))})),
            "TooLarge: The request is too large.");
  // A large file of exactly 4194304 decoded bytes plus its header lines is too large.
  const std::string big_file(kMaxBase64Chars, 'A');
  EXPECT_EQ(outcome(form({file_part("f", big_file)})), "TooLarge: The request is too large.");
  // Two parts under the limit each can pass it together; the second part reports it.
  const std::string half(kMaxRequestBodyBytes / 2, 'x');
  EXPECT_EQ(outcome(form({text_part("a", half), text_part("b", half)})),
            "TooLarge: The request is too large.");
}

TEST(MultipartBoundary, IsFreshLowerHexAfterThePrefix) {
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const std::string boundary = new_multipart_boundary();
    ASSERT_EQ(boundary.size(), 28u);
    EXPECT_TRUE(boundary.starts_with("uvy-"));
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 4), std::string::npos) << boundary;
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 2u);

  const runtime::RandomSource counting = [](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 17);
    return true;
  };
  EXPECT_EQ(new_multipart_boundary(counting), "uvy-00112233445566778899aabb");
  const runtime::RandomSource failing = [](std::span<std::uint8_t> out) {
    out[0] = 0xff;  // whatever a failed source left behind is not used
    return false;
  };
  EXPECT_EQ(new_multipart_boundary(failing), "uvy-000000000000000000000000");
}

}  // namespace
}  // namespace uvy::host
