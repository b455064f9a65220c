// Standard base64 (RFC 4648 alphabet, '=' padding), for the "ARROW:schema"
// key-value entry of Parquet footers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrano::parquet {

std::string base64_encode(std::string_view bytes);
// Decodes padded or unpadded base64; nullopt on any other character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kestrano::parquet
