#include "core/json/grammar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace uvy::json {
namespace {

TEST(JsonGrammar, AcceptsWhatTheGrammarAllowsAndNothingElse) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"0", true},
      {"-0.5e-7", true},
      {"1E+2", true},
      {"1e400", true},
      {"-123456789012345678901234567890", true},
      {R"("\ud800")", true},
      {R"("\uDFFF\u0041")", true},
      {R"("\"\\\/\b\f\n\r\t")", true},
      {" [1, {\"a\": [true, false, null]}, \"x\"]\r\n", true},
      {R"({"a":1,"a":2})", true},
      {"\"\xF0\x9F\x98\x80\"", true},
      {deep, true},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"-", false},
      {"1e", false},
      {"1e+", false},
      {"0x10", false},
      {"NaN", false},
      {"tru", false},
      {"nulls", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\u12G4")", false},
      {"\"a", false},
      {"\"\t\"", false},
      {"\"\xC0\xAF\"", false},      // an overlong form
      {"\"\xED\xA0\x80\"", false},  // a surrogate written as UTF-8
      {"[1,]", false},
      {"[,1]", false},
      {R"({"a"})", false},
      {R"({"a":1,})", false},
      {R"({1:2})", false},
      {"[1 2]", false},
      {"[}", false},
      {"{]", false},
      {"[[]", false},
      {"[]]", false},
      {"", false},
      {" ", false},
      {"1 2", false},
      {"\v1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_json_text(c.text), c.valid) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace uvy::json
