#include "core/text/icu.hpp"

#include <unicode/uvernum.h>

#include <optional>

#include "platform/os/runtime_library.hpp"

// ICU's names carry its major version ("u_charType_72"); its headers spell them so.
#define UVY_ICU_TEXT(x) #x
#define UVY_ICU_NAME(x) UVY_ICU_TEXT(x)

namespace uvy::text {
namespace {

std::optional<Icu> load() {
  auto library = os::RuntimeLibrary::open("libicuuc.so." UVY_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));
  if (!library) return std::nullopt;
  Icu icu;
  library->bind(UVY_ICU_NAME(u_isUWhiteSpace), icu.is_white_space);
  library->bind(UVY_ICU_NAME(u_isUAlphabetic), icu.is_alphabetic);
  library->bind(UVY_ICU_NAME(u_charType), icu.char_type);
  library->bind(UVY_ICU_NAME(ucasemap_open), icu.casemap_open);
  library->bind(UVY_ICU_NAME(ucasemap_utf8ToLower), icu.casemap_utf8_to_lower);
  library->bind(UVY_ICU_NAME(uidna_openUTS46), icu.idna_open_uts46);
  library->bind(UVY_ICU_NAME(uidna_nameToASCII_UTF8), icu.idna_name_to_ascii_utf8);
  if (!library->done()) return std::nullopt;
  return icu;
}

}  // namespace

const Icu* icu() {
  static const std::optional<Icu> loaded = load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace uvy::text
