// Quoting of caller-supplied names inside messages.
#include "dataset/quote.h"

#include <cstdio>

namespace kestrano {

// Reserves room for the two quotes and the text; escapes can still grow the string past it.
std::string quote_name(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        auto u = static_cast<unsigned char>(c);
        // U+0080-U+009F, the C1 controls, are 0xC2 0x80-0x9F in UTF-8.
        const bool c1 = u == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (c1) u = static_cast<unsigned char>(text[++i]);
        if (u < 0x20 || u == 0x7f || c1) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          // The original byte is kept, so a lone 0xC2 or any other byte from 0x80 up passes
          // through.
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace kestrano
