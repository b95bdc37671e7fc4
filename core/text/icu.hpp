#pragma once

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

namespace uvy::text {

// The ICU functions the text and host rules need for text outside ASCII. The library is loaded
// the first time such text comes: merely loading it costs over half a MB of resident memory,
// and most names, titles and hosts are ASCII, which the callers handle themselves.
struct Icu {
  decltype(&::u_isUWhiteSpace) is_white_space = nullptr;
  decltype(&::u_isUAlphabetic) is_alphabetic = nullptr;
  decltype(&::u_charType) char_type = nullptr;
  decltype(&::ucasemap_open) casemap_open = nullptr;
  decltype(&::ucasemap_utf8ToLower) casemap_utf8_to_lower = nullptr;
  decltype(&::uidna_openUTS46) idna_open_uts46 = nullptr;
  decltype(&::uidna_nameToASCII_UTF8) idna_name_to_ascii_utf8 = nullptr;
};

// Null when the library, or one of the functions, cannot be found; it stays loaded.
const Icu* icu();

}  // namespace uvy::text
