#include "core/text/unicode.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <string>

#include "core/rules/url_host.hpp"

namespace uvy::text {
namespace {

TEST(Unicode, LowerCaseIsFullAndContextual) {
  EXPECT_EQ(to_lower("Hello WORLD"), "hello world");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");                         // İ grows to i + dot above
  EXPECT_EQ(to_lower("\u212A"), "k");                               // Kelvin sign shrinks to k
  EXPECT_EQ(to_lower("\u03A3\u0391\u03A3"), "\u03C3\u03B1\u03C2");  // ΣΑΣ -> σας
  EXPECT_EQ(to_lower("\u00C4\xFF!"), "\u00E4\xFF!");                // a stray byte is kept
}

TEST(Unicode, ClassesAndTrim) {
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero width space is not White_Space
  EXPECT_TRUE(is_alphanumeric(U'\u00E9'));
  EXPECT_TRUE(is_alphanumeric(U'\u0663'));  // Arabic-Indic three, Nd
  EXPECT_TRUE(is_alphanumeric(U'\u216B'));  // Roman twelve, Nl
  EXPECT_TRUE(is_alphanumeric(U'\u00BD'));  // one half, No
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_FALSE(is_alphanumeric(U'\U0001F600'));
  EXPECT_EQ(trim_white_space("\u3000\t a b \n\u2003"), "a b");
  EXPECT_EQ(trim_white_space(" \u00A0 "), "");
  EXPECT_EQ(trim_white_space("x"), "x");
}

// Merely loading ICU costs memory; ASCII names, titles and hosts never need it.
TEST(Unicode, IcuLoadsWithTheFirstTextOutsideAscii) {
  const std::string soname = "libicuuc.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM);
  auto loaded = [&soname] {
    void* library = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
  };
  EXPECT_EQ(to_lower("Hello WORLD"), "hello world");
  EXPECT_TRUE(is_white_space(U'\t'));
  EXPECT_TRUE(is_alphanumeric(U'7'));
  EXPECT_EQ(trim_white_space(" a "), "a");
  EXPECT_TRUE(rules::http_url_host("https://Example.COM/a").has_value());
  EXPECT_FALSE(loaded());
  EXPECT_EQ(to_lower("\u00C4"), "\u00E4");
  EXPECT_TRUE(loaded());
}

}  // namespace
}  // namespace uvy::text
