// The multipart builder: every body it builds splits back, at its boundary, into exactly the
// parts it was given, and stays within the size limit.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/support/check.hpp"
#include "host/multipart/base64.hpp"
#include "host/multipart/multipart.hpp"

namespace {

std::optional<std::string> maybe_text(FuzzedDataProvider& provider, std::size_t max) {
  if (!provider.ConsumeBool()) return std::nullopt;
  return provider.ConsumeRandomLengthString(max);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  FuzzedDataProvider provider(data, size);
  // The builder's boundaries: "uvy-" and 24 hex digits, here the fuzzer's.
  std::string boundary = "uvy-";
  for (int i = 0; i < 24; ++i)
    boundary += "0123456789abcdef"[provider.ConsumeIntegral<std::uint8_t>() & 15];

  host::ProxyBody body;
  if (provider.ConsumeBool()) {
    body.value = host::ProxyBody::Json{provider.ConsumeRandomLengthString(4096)};
  } else {
    host::ProxyBody::Multipart form;
    const auto count = provider.ConsumeIntegralInRange<std::size_t>(0, 9);
    for (std::size_t i = 0; i < count; ++i) {
      host::ProxyPart part;
      part.name = provider.ConsumeRandomLengthString(80);
      part.filename = maybe_text(provider, 140);
      part.content_type = maybe_text(provider, 120);
      part.text = maybe_text(provider, 2048);
      part.base64 = maybe_text(provider, 2048);
      form.parts.push_back(std::move(part));
    }
    body.value = std::move(form);
  }

  const auto built = host::build_multipart_body(body, boundary);
  if (!built) return 0;
  FUZZ_CHECK(built->bytes.size() <= host::kMaxRequestBodyBytes + boundary.size() + 8);
  if (const auto* json = std::get_if<host::ProxyBody::Json>(&body.value)) {
    FUZZ_CHECK(built->bytes == json->text && built->content_type == "application/json");
    return 0;
  }
  FUZZ_CHECK(built->content_type == "multipart/form-data; boundary=" + boundary);

  // Split as a receiver does: each part runs from its delimiter line to the next delimiter.
  const auto& parts = std::get<host::ProxyBody::Multipart>(body.value).parts;
  const std::string& bytes = built->bytes;
  const std::string first = "--" + boundary + "\r\n";
  const std::string delimiter = "\r\n--" + boundary;
  FUZZ_CHECK(bytes.starts_with(first));
  FUZZ_CHECK(bytes.ends_with(delimiter + "--\r\n"));
  std::size_t pos = first.size();
  for (const host::ProxyPart& part : parts) {
    const std::size_t end = bytes.find(delimiter, pos);
    FUZZ_CHECK(end != std::string::npos);
    const std::string_view whole(bytes.data() + pos, end - pos);
    const std::size_t blank = whole.find("\r\n\r\n");
    FUZZ_CHECK(blank != std::string_view::npos);
    std::string headers = "Content-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) headers += "; filename=\"" + *part.filename + "\"";
    if (part.content_type) headers += "\r\nContent-Type: " + *part.content_type;
    FUZZ_CHECK(whole.substr(0, blank) == headers);
    const std::string expected = part.text ? *part.text : *host::decode_base64_strict(*part.base64);
    FUZZ_CHECK(whole.substr(blank + 4) == expected);
    pos = end + delimiter.size();
    if (&part != &parts.back()) {
      FUZZ_CHECK(bytes.compare(pos, 2, "\r\n") == 0);
      pos += 2;
    }
  }
  FUZZ_CHECK(bytes.substr(pos) == "--\r\n");
  return 0;
}
