// The session's records: the keychain record and the service's sign-in and refresh answer.
#include "host/session/session_records.hpp"
#include "core/json/reader.hpp"
#include "fuzz/support/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  const std::string_view text = fuzz::as_text(data, size);
  if (auto stored = host::stored_session_from_json(text)) {
    // The record written back reads the same, and is plain JSON.
    const std::string written = host::stored_session_json_text(*stored);
    FUZZ_CHECK(json::parse(written).has_value());
    FUZZ_CHECK(host::stored_session_from_json(written) == stored);
  }
  if (auto tokens = host::auth_tokens_from_json(text)) {
    if (auto user = host::auth_tokens_user_id(*tokens)) {
      FUZZ_CHECK(tokens->user.is_object() && tokens->user["id"] == *user);
      const std::string status =
          host::session_status_json_text(host::SignedIn{*user, tokens->device_id});
      const auto read = json::parse(status);
      FUZZ_CHECK(read && (*read)["user_id"] == *user && (*read)["device_id"] == tokens->device_id);
    }
  }
  return 0;
}
