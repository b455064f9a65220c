#include "base/json_out.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrano {
namespace {

// Every byte that needs an escape, at every place of texts of up to 40 bytes
// (across the 16-byte scan and its tail), comes out as append_json_string
// writes it; so do texts with none, and the buffer grows past its first size.
TEST(JsonOut, StringsAsAppendJsonString) {
  const std::string specials = std::string("\"\\\x1f\x01\n", 5) + std::string(1, '\0');
  JsonOut out(1);
  std::string expected;
  for (size_t length = 0; length <= 40; ++length) {
    const std::string plain(length, 'a');
    out.string(plain);
    append_json_string(expected, plain);
    for (size_t at = 0; at < length; ++at) {
      for (const char special : specials) {
        std::string text = plain;
        text[at] = special;
        text.back() = static_cast<char>(0xC3);  // high bytes are copied as they are
        out.string(text);
        append_json_string(expected, text);
      }
    }
  }
  out.integer(-1234567890123);
  out.boolean(false);
  out.put(',');
  out.raw("null");
  expected += "-1234567890123false,null";
  EXPECT_EQ(std::move(out).take(), expected);
}

}  // namespace
}  // namespace kestrano
