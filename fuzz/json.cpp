// The strict JSON reader and the lenient document reader against nlohmann's own DOM parser, and
// the writer's output read back.
#include <nlohmann/json.hpp>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "fuzz/support/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  const std::string_view text = fuzz::as_text(data, size);
  const auto strict = json::parse(text);
  const auto document = json::parse_document(text);
  const json::Value other = json::Value::parse(text.begin(), text.end(), nullptr, false);

  if (strict) {
    // What the strict reader takes, the plain parser reads the same, and so does the lenient one.
    FUZZ_CHECK(!other.is_discarded());
    FUZZ_CHECK(*strict == other);
    FUZZ_CHECK(document && document->root == *strict && document->repeated.empty());
    // The writer's text reads back to the same value.
    const std::string written = json::to_text(*strict);
    const auto again = json::parse(written);
    FUZZ_CHECK(again && *again == *strict);
    FUZZ_CHECK(json::to_text(*again) == written);
  } else if (!other.is_discarded() && !text.contains('\0') && !text.starts_with("\xEF\xBB\xBF")) {
    // The plain parser takes more only where keys repeat or nesting is too deep, where its lexer
    // takes a NUL byte for the end of the input (what follows is never looked at), and where it
    // skips a byte-order mark.
    const auto kind = strict.error().kind;
    FUZZ_CHECK(kind == json::JsonErrorKind::DuplicateKey || kind == json::JsonErrorKind::TooDeep);
    if (kind == json::JsonErrorKind::DuplicateKey) {
      FUZZ_CHECK(document && !document->repeated.empty());
      FUZZ_CHECK(document->root == other);
    }
  }
  if (document && !strict) {
    FUZZ_CHECK(!document->repeated.empty() || document->has_out_of_range_number);
  }
  return 0;
}
