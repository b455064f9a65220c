/*
 * Checks append_json_string against whole expected outputs: the two-character escapes, the
 * six-character form with lowercase hex for the other control bytes, a NUL inside the text, high
 * and odd bytes copied unchanged, and that appending keeps what the string already holds.
 */
#include "base/json_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrano {
namespace {

// Runs append_json_string on a fresh string, so each expected value is the complete quoted output.
std::string as_json(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonEscapeTest, EscapesQuotesBackslashesAndControlBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"1HGCM82633A004352", R"("1HGCM82633A004352")"},
      {"a\"b\\c\td", R"("a\"b\\c\td")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x1B", R"("\u001b")"},
      {"\x1F", R"("\u001f")"},
      {std::string("\0x", 2), R"("\u0000x")"},
      {"\x01\x0B\x0E", R"("\u0001\u000b\u000e")"},
      // Copied unchanged: "/", DEL, "&" and UTF-8 (even invalid bytes).
      {"a/b\x7F&\xC3\xA9\xF0\x9F\x98\x80\xFF", "\"a/b\x7F&\xC3\xA9\xF0\x9F\x98\x80\xFF\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(as_json(text), json) << json;
}

TEST(JsonEscapeTest, AppendsToExistingOutput) {
  std::string out = "{";
  append_json_string(out, "vin");
  out.push_back(':');
  append_json_string(out, "x\"");
  EXPECT_EQ(out, R"({"vin":"x\"")");
}

}  // namespace
}  // namespace kestrano
