// Key/value metadata in the C data interface's binary encoding.
#include "arrow/c_data.h"

#include <cstring>

namespace kestrano::arrow {
namespace {

// Writes the four bytes in native byte order.
void put_int32(std::string& out, int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// Advances the caller's pointer past the value just read.
int32_t get_int32(const char*& p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  p += 4;
  return v;
}

}  // namespace

std::string encode_metadata(const Metadata& metadata) {
  // No entries give an empty string rather than a zero count.
  if (metadata.empty()) return {};
  std::string out;
  // Sizes are cast to int32 as the encoding requires.
  put_int32(out, static_cast<int32_t>(metadata.size()));
  for (const auto& [key, value] : metadata) {
    put_int32(out, static_cast<int32_t>(key.size()));
    out += key;
    put_int32(out, static_cast<int32_t>(value.size()));
    out += value;
  }
  return out;
}

Result<Metadata> decode_metadata(const char* bytes) {
  Metadata out;
  // A NULL pointer means no metadata and gives an empty result.
  if (bytes == nullptr) return out;
  const char* p = bytes;
  const int32_t n = get_int32(p);
  // Negative counts and lengths are the only corruption this decoder can detect.
  if (n < 0) return Error::invalid("metadata has a negative entry count");
  for (int32_t i = 0; i < n; ++i) {
    const int32_t key_length = get_int32(p);
    if (key_length < 0) return Error::invalid("metadata key has a negative length");
    std::string key(p, static_cast<size_t>(key_length));
    p += key_length;
    const int32_t value_length = get_int32(p);
    if (value_length < 0) return Error::invalid("metadata value has a negative length");
    std::string value(p, static_cast<size_t>(value_length));
    p += value_length;
    // Entries are appended in the order they were encoded.
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace kestrano::arrow
