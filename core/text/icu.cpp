#include "core/text/icu.hpp"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <optional>
#include <type_traits>

// ICU's names carry its major version ("u_charType_72"); its headers spell them so.
#define UVY_ICU_TEXT(x) #x
#define UVY_ICU_NAME(x) UVY_ICU_TEXT(x)

namespace uvy::text {
namespace {

std::optional<Icu> load() {
  void* library =
      dlopen("libicuuc.so." UVY_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  Icu icu;
  bool found = true;
  auto bind = [&](const char* name, auto& function) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    found = found && function != nullptr;
  };
  bind(UVY_ICU_NAME(u_isUWhiteSpace), icu.is_white_space);
  bind(UVY_ICU_NAME(u_isUAlphabetic), icu.is_alphabetic);
  bind(UVY_ICU_NAME(u_charType), icu.char_type);
  bind(UVY_ICU_NAME(ucasemap_open), icu.casemap_open);
  bind(UVY_ICU_NAME(ucasemap_utf8ToLower), icu.casemap_utf8_to_lower);
  bind(UVY_ICU_NAME(uidna_openUTS46), icu.idna_open_uts46);
  bind(UVY_ICU_NAME(uidna_nameToASCII_UTF8), icu.idna_name_to_ascii_utf8);
  if (!found) return std::nullopt;
  return icu;
}

}  // namespace

const Icu* icu() {
  static const std::optional<Icu> loaded = load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace uvy::text
