// Quoting of caller-supplied names inside messages: double quotes around the
// text, with backslash escapes for quotes, backslashes and control characters.
#pragma once

#include <string>
#include <string_view>

namespace kestrano {

// "\"" + escaped + "\"": \" and \\, \n \r \t \0, other control characters
// (U+0000-U+001F, U+007F and U+0080-U+009F) as \u{XX}; every other byte as
// it is, so the rest of UTF-8 text passes through unchanged.
std::string quote_name(std::string_view text);

}  // namespace kestrano
