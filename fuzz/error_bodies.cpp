// Error bodies of failed service answers, and the error the front end receives for them.
#include <fuzzer/FuzzedDataProvider.h>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf.hpp"
#include "fuzz/support/check.hpp"
#include "host/errors/ipc_error.hpp"
#include "host/net/api_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  FuzzedDataProvider provider(data, size);
  const auto status = provider.ConsumeIntegral<std::uint16_t>();
  const std::string body = provider.ConsumeRemainingBytesAsString();
  const auto e = host::e_from_json(body);
  const auto plain = host::error_body_from_json(body);
  if (e) FUZZ_CHECK(json::parse_document(body).has_value());
  if (plain) FUZZ_CHECK(json::parse_document(body).has_value());

  const host::IpcError error = host::http_error_from_answer(host::ApiAnswer{status, {}, body});
  FUZZ_CHECK(error.kind == host::IpcErrorKind::Http && error.status == status);
  if (e) FUZZ_CHECK(error.code == e->error);
  // What the front end receives is JSON that carries the same texts.
  const auto sent = json::parse(host::ipc_error_to_json(error));
  FUZZ_CHECK(sent && sent->is_object());
  if (text::is_valid_utf8(error.message)) FUZZ_CHECK((*sent)["message"] == error.message);
  FUZZ_CHECK((*sent)["status"] == status);
  (void)host::ipc_error_display(error);
  (void)host::ipc_error_debug(error);
  return 0;
}
