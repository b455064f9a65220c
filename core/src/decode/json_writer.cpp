// Compact JSON of decode results (see decode.h). Members are written in the
// order of the result dicts; no whitespace anywhere.
#include <charconv>
#include <cstdint>
#include <cstring>

#include "decode/decode.h"
#include "decode/json_escape.h"

namespace kestrano {
namespace {

// True when some byte of the word is below 0x20, a double quote or a
// backslash (bytes of 0x80 and above never are).
inline bool word_needs_escape(uint64_t w) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGHS = 0x8080808080808080ull;
  auto has_zero = [](uint64_t x) { return ((x - ONES) & ~x & HIGHS) != 0; };
  const bool below_space = ((w - ONES * 0x20) & ~w & HIGHS) != 0;
  return below_space || has_zero(w ^ (ONES * '"')) || has_zero(w ^ (ONES * '\\'));
}

// append_json_string with a fast path: texts without any byte to escape
// (nearly all of them) are copied in one piece.
void append_string(std::string& out, std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (word_needs_escape(w)) return append_json_string(out, text);
  }
  for (; i < n; ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    if (b < 0x20 || b == '"' || b == '\\') return append_json_string(out, text);
  }
  out.push_back('"');
  out.append(p, n);
  out.push_back('"');
}

void append_integer(std::string& out, int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

template <class T>
void append_optional(std::string& out, const std::optional<T>& value) {
  if (value) {
    append_integer(out, *value);
  } else {
    out.append("null");
  }
}

void append_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

// The first seven members, shared by both shapes.
template <class Result>
void write_header_members(std::string& out, const Result& r) {
  out.append("{\"vin\":");
  append_string(out, r.vin);
  out.append(",\"wmi\":");
  append_string(out, r.wmi);
  out.append(",\"descriptor\":");
  append_string(out, r.descriptor);
  out.append(",\"model_year\":");
  append_optional(out, r.model_year);
  write_error_codes_json(out, r.error_codes, true);
  out.append(",\"check_digit_valid\":");
  append_bool(out, r.check_digit_valid);
  out.append(",\"corrected_vin\":");
  append_string(out, r.corrected_vin);
}

void write_element(std::string& out, const DecodedElement& e) {
  out.append("{\"group_name\":");
  append_string(out, e.group_name);
  out.append(",\"variable\":");
  append_string(out, e.variable);
  out.append(",\"value\":");
  append_string(out, e.value.view());
  out.append(",\"element_id\":");
  append_integer(out, e.element_id);
  out.append(",\"attribute_id\":");
  append_string(out, e.attribute_id.view());
  out.append(",\"code\":");
  append_string(out, e.code);
  out.append(",\"data_type\":");
  append_string(out, e.data_type);
  out.append(",\"decode\":");
  append_string(out, e.decode);
  out.append(",\"source\":");
  append_string(out, e.source.view());
  out.append(",\"pattern_id\":");
  append_optional(out, e.pattern_id);
  out.append(",\"vin_schema_id\":");
  append_optional(out, e.vin_schema_id);
  out.append(",\"keys\":");
  append_string(out, e.keys.view());
  out.append(",\"created_on\":");
  append_optional(out, e.created_on);
  out.append(",\"wmi_id\":");
  append_optional(out, e.wmi_id);
  out.append(",\"to_be_qced\":");
  append_bool(out, e.to_be_qced);
  out.push_back('}');
}

}  // namespace

void write_error_codes_json(std::string& out, const std::vector<uint32_t>& codes,
                            bool after_member) {
  if (after_member) out.push_back(',');
  out.append("\"error_codes\":[");
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_integer(out, codes[i]);
  }
  out.push_back(']');
}

std::string write_decode_result_json(const DecodeResult& result) {
  std::string out;
  out.reserve(512 + result.elements.size() * 320);
  write_header_members(out, result);
  out.append(",\"elements\":[");
  for (size_t i = 0; i < result.elements.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_element(out, result.elements[i]);
  }
  out.append("]}");
  return out;
}

std::string write_flat_result_json(const FlatResult& result) {
  std::string out;
  out.reserve(256 + result.attributes.size() * 48);
  write_header_members(out, result);
  out.append(",\"attributes\":{");
  for (size_t i = 0; i < result.attributes.size(); ++i) {
    const FlatAttribute& a = result.attributes[i];
    if (i != 0) out.push_back(',');
    append_string(out, a.variable);
    out.push_back(':');
    if (const auto* single = std::get_if<Text>(&a.value)) {
      append_string(out, single->view());
    } else {
      const auto& list = std::get<std::vector<Text>>(a.value);
      out.push_back('[');
      for (size_t j = 0; j < list.size(); ++j) {
        if (j != 0) out.push_back(',');
        append_string(out, list[j].view());
      }
      out.push_back(']');
    }
  }
  out.append("}}");
  return out;
}

}  // namespace kestrano
