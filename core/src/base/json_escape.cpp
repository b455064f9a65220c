// JSON string escaping (see json_escape.h).
#include "base/json_escape.h"

#include <array>
#include <cstdint>

namespace kestrano {
namespace {

// Per byte: 0 when copied as is, the letter of a short escape ("\n"), or 'u'
// for the six-character form.
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}

constexpr std::array<char, 256> ESCAPES = make_escapes();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    const char escape = ESCAPES[b];
    if (escape == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (escape == 'u') {
      static constexpr char HEX[] = "0123456789abcdef";
      const char seq[6] = {'\\', 'u', '0', '0', HEX[b >> 4], HEX[b & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', escape};
      out.append(seq, 2);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace kestrano
