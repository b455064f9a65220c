// The attributes shape of a decode (see decode.h).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "decode/decode.h"

namespace kestrano {
namespace {

// Variable name -> index of its attribute; open addressing over one array of
// indices (the names are read from the attributes themselves).
class VariableIndex {
 public:
  VariableIndex(const std::vector<FlatAttribute>& attributes, size_t expected)
      : attributes_(attributes) {
    size_t capacity = 64;
    while (capacity < expected * 2) capacity *= 2;
    if (capacity > INLINE_SLOTS) {
      heap_.assign(capacity, 0);
      slots_ = heap_.data();
    } else {
      std::fill_n(inline_.begin(), capacity, 0u);
      slots_ = inline_.data();
    }
    mask_ = capacity - 1;
  }

  // The index of the attribute named `name`, or `next` after recording that
  // the attribute `next` (about to be appended) has it.
  uint32_t find_or_insert(std::string_view name, uint32_t next) {
    size_t s = hash(name) & mask_;
    while (slots_[s] != 0) {
      const uint32_t at = slots_[s] - 1;
      if (attributes_[at].variable == name) return at;
      s = (s + 1) & mask_;
    }
    slots_[s] = next + 1;
    return next;
  }

 private:
  static constexpr size_t INLINE_SLOTS = 256;

  // A cheap hash of a name: its length and its first and last eight bytes
  // (equal names always agree).
  static size_t hash(std::string_view name) {
    uint64_t head = 0;
    uint64_t tail = 0;
    const size_t n = name.size();
    std::memcpy(&head, name.data(), std::min<size_t>(n, 8));
    if (n > 8) {
      const size_t k = std::min<size_t>(n - 8, 8);
      std::memcpy(&tail, name.data() + n - k, k);
    }
    const uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29));
  }

  const std::vector<FlatAttribute>& attributes_;
  std::array<uint32_t, INLINE_SLOTS> inline_;
  std::vector<uint32_t> heap_;
  uint32_t* slots_;
  size_t mask_;
};

}  // namespace

bool is_multi_valued_element(uint32_t element_id) {
  return std::find(MULTI_VALUED_ELEMENT_IDS.begin(), MULTI_VALUED_ELEMENT_IDS.end(),
                   static_cast<int64_t>(element_id)) != MULTI_VALUED_ELEMENT_IDS.end();
}

FlatResult flatten_result(DecodeResult&& result) {
  FlatResult flat;
  flat.vin = std::move(result.vin);
  flat.wmi = std::move(result.wmi);
  flat.descriptor = std::move(result.descriptor);
  flat.model_year = result.model_year;
  flat.error_codes = std::move(result.error_codes);
  flat.check_digit_valid = result.check_digit_valid;
  flat.corrected_vin = std::move(result.corrected_vin);

  flat.attributes.reserve(result.elements.size());
  VariableIndex seen(flat.attributes, result.elements.size());
  for (DecodedElement& e : result.elements) {
    const uint32_t next = static_cast<uint32_t>(flat.attributes.size());
    const uint32_t at = seen.find_or_insert(e.variable, next);
    if (at == next) {
      FlatAttribute& a = flat.attributes.emplace_back();
      a.variable = e.variable;
      if (is_multi_valued_element(static_cast<uint32_t>(e.element_id))) {
        std::vector<Text> values;
        values.push_back(std::move(e.value));
        a.value = std::move(values);
      } else {
        a.value = std::move(e.value);
      }
      continue;
    }
    if (auto* list = std::get_if<std::vector<Text>>(&flat.attributes[at].value)) {
      list->push_back(std::move(e.value));
    }
  }
  return flat;
}

}  // namespace kestrano
