// Compact JSON of decode results (see json_writer.h). Members are written in the
// order of the result dicts; no whitespace anywhere.
#include "decode/json_writer.h"

#include <cstdint>

#include "base/element_id_map.h"
#include "base/json_out.h"
#include "record/element_ids.h"

namespace kestrano {
namespace {

template <class T>
void append_optional(JsonOut& out, const std::optional<T>& value) {
  if (value) {
    out.integer(*value);
  } else {
    out.raw("null");
  }
}

void write_error_codes(JsonOut& out, const std::vector<uint32_t>& codes) {
  out.raw(",\"error_codes\":[");
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i != 0) out.put(',');
    out.integer(codes[i]);
  }
  out.put(']');
}

// The first seven members, shared by both shapes.
template <class Result>
void write_header_members(JsonOut& out, const Result& r) {
  out.raw("{\"vin\":");
  out.string(r.vin);
  out.raw(",\"wmi\":");
  out.string(r.wmi);
  out.raw(",\"descriptor\":");
  out.string(r.descriptor);
  out.raw(",\"model_year\":");
  append_optional(out, r.model_year);
  write_error_codes(out, r.error_codes);
  out.raw(",\"check_digit_valid\":");
  out.boolean(r.check_digit_valid);
  out.raw(",\"corrected_vin\":");
  out.string(r.corrected_vin);
}

void write_element(JsonOut& out, const DecodedElement& e) {
  out.raw("{\"group_name\":");
  out.string(e.group_name);
  out.raw(",\"variable\":");
  out.string(e.variable);
  out.raw(",\"value\":");
  out.string(e.value.view());
  out.raw(",\"element_id\":");
  out.integer(e.element_id);
  out.raw(",\"attribute_id\":");
  out.string(e.attribute_id.view());
  out.raw(",\"code\":");
  out.string(e.code);
  out.raw(",\"data_type\":");
  out.string(e.data_type);
  out.raw(",\"decode\":");
  out.string(e.decode);
  out.raw(",\"source\":");
  out.string(e.source.view());
  out.raw(",\"pattern_id\":");
  append_optional(out, e.pattern_id);
  out.raw(",\"vin_schema_id\":");
  append_optional(out, e.vin_schema_id);
  out.raw(",\"keys\":");
  out.string(e.keys.view());
  out.raw(",\"created_on\":");
  append_optional(out, e.created_on);
  out.raw(",\"wmi_id\":");
  append_optional(out, e.wmi_id);
  out.raw(",\"to_be_qced\":");
  out.boolean(e.to_be_qced);
  out.put('}');
}

}  // namespace

void write_error_codes_json(std::string& out, const std::vector<uint32_t>& codes,
                            bool after_member) {
  JsonOut json(32);
  write_error_codes(json, codes);
  const std::string written = std::move(json).take();
  out.append(after_member ? std::string_view(written) : std::string_view(written).substr(1));
}

std::string write_decode_result_json(const DecodeResult& result) {
  JsonOut out(1024 + result.elements.size() * 384);
  write_header_members(out, result);
  out.raw(",\"elements\":[");
  for (size_t i = 0; i < result.elements.size(); ++i) {
    if (i != 0) out.put(',');
    write_element(out, result.elements[i]);
  }
  out.raw("]}");
  return std::move(out).take();
}

std::string write_flat_json(const DecodeResult& header, std::vector<OutputValue> values) {
  // As flatten_result (variables told apart by the archive index's variable
  // id, which stands for the name): each variable's attribute at its first
  // value; a list (all values of the variable, in order) when that first
  // value's element is multi-valued, else that value alone. `next` chains
  // the later values of each variable.
  const size_t n = values.size();
  // next[i]: the value after value i of the same variable (NONE for the
  // last); last_of_attribute[o]: the last value so far of the variable of
  // ordinal o; first[i]: 1 when value i is its variable's first. One block.
  constexpr uint32_t NONE = UINT32_MAX;
  std::vector<uint32_t> scratch(3 * n);
  uint32_t* next = scratch.data();
  uint32_t* last_of_attribute = scratch.data() + n;
  uint32_t* first = scratch.data() + 2 * n;  // 1 for a variable's first value
  std::fill_n(next, n, NONE);
  size_t attributes = 0;
  ElementIdMap seen;  // variable id -> ordinal
  for (size_t i = 0; i < n; ++i) {
    const auto ordinal = static_cast<uint32_t>(attributes);
    const uint32_t variable = values[i].info->variable_id;
    const uint32_t* found = seen.find(variable);
    const uint32_t at = found != nullptr ? *found : ordinal;
    if (found == nullptr) seen.insert(variable, ordinal);
    first[i] = at == ordinal ? 1 : 0;
    if (at == ordinal) {
      last_of_attribute[attributes++] = static_cast<uint32_t>(i);
    } else {
      next[last_of_attribute[at]] = static_cast<uint32_t>(i);
      last_of_attribute[at] = static_cast<uint32_t>(i);
    }
  }

  JsonOut out(256 + attributes * 64);
  write_header_members(out, header);
  out.raw(",\"attributes\":{");
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    if (!first[i]) continue;
    if (any) out.put(',');
    any = true;
    out.raw(values[i].info->json_member);
    if (!is_multi_valued_element(values[i].element->element_id)) {
      out.string(values[i].value.view());
      continue;
    }
    out.put('[');
    for (uint32_t j = static_cast<uint32_t>(i); j != NONE; j = next[j]) {
      if (j != i) out.put(',');
      out.string(values[j].value.view());
    }
    out.put(']');
  }
  out.raw("}}");
  return std::move(out).take();
}

std::string write_flat_result_json(const FlatResult& result) {
  JsonOut out(256 + result.attributes.size() * 64);
  write_header_members(out, result);
  out.raw(",\"attributes\":{");
  for (size_t i = 0; i < result.attributes.size(); ++i) {
    const FlatAttribute& a = result.attributes[i];
    if (i != 0) out.put(',');
    out.string(a.variable);
    out.put(':');
    if (const auto* single = std::get_if<Text>(&a.value)) {
      out.string(single->view());
    } else {
      const auto& list = std::get<std::vector<Text>>(a.value);
      out.put('[');
      for (size_t j = 0; j < list.size(); ++j) {
        if (j != 0) out.put(',');
        out.string(list[j].view());
      }
      out.put(']');
    }
  }
  out.raw("}}");
  return std::move(out).take();
}

}  // namespace kestrano
