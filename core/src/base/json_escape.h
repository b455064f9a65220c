// JSON string output for the decode writers: quotes a text and escapes the
// double quote, the backslash and the control bytes below 0x20. Everything
// else, "/", 0x7F and non-ASCII UTF-8 included, is copied unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kestrano {

// Appends `text` to `out` as a JSON string, quotes included. Runs of bytes
// that need no escape are copied in one piece.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kestrano
