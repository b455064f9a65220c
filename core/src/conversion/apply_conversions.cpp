// The unit-conversion step of a decode pass (see apply_conversions.h).
#include "conversion/apply_conversions.h"

#include <algorithm>

#include "base/unicode.h"
#include "conversion/conversion_memo.h"
#include "conversion/exact_decimal.h"
#include "db/db.h"

namespace kestrano {
namespace {

// Below this many candidates an insertion sort is used; both sorts are stable
// and give the same order.
constexpr size_t INSERTION_SORT_LIMIT = 21;

// An open-addressing set of element ids with one allocation, sized for the
// ids it will hold.
class ElementIdSet {
 public:
  // Capacity is the smallest power of two that is at least 16 and at least twice `expected`, so 10
  // ids give 32 slots. The table then stays at most half full, and mask_ can stand in for a
  // modulo.
  explicit ElementIdSet(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
  }

  // Adds `id`; false when it was already present.
  bool insert(uint32_t id) {
    // Storing id + 1 in 64 bits keeps id 0 and the largest uint32_t id apart from the empty
    // marker.
    const uint64_t stored = uint64_t{id} + 1;  // 0 marks an empty slot
    // The start slot comes from bits 32 and up of the product with a fixed odd constant. A
    // collision moves to the next slot and wraps at the end.
    size_t i = (uint64_t{id} * 0x9E3779B97F4A7C15ull >> 32) & mask_;
    while (slots_[i] != 0) {
      if (slots_[i] == stored) return false;
      i = (i + 1) & mask_;
    }
    slots_[i] = stored;
    return true;
  }

 private:
  std::vector<uint64_t> slots_;
  size_t mask_;
};

}  // namespace

// Returns true when a must come first. Candidates equal in all four fields compare as equivalent,
// so the sort leaves them in input order.
bool conversion_candidate_order(const ConversionCandidate& a, const ConversionCandidate& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  const bool a_timed = a.created_on != NULL_TIME;
  const bool b_timed = b.created_on != NULL_TIME;
  if (a_timed != b_timed) return !a_timed;
  if (a_timed && a.created_on != b.created_on) return a.created_on > b.created_on;
  return a.conversion_id < b.conversion_id;
}

void sort_conversion_candidates(std::vector<ConversionCandidate>& candidates) {
  if (candidates.size() < 2) return;
  if (candidates.size() >= INSERTION_SORT_LIMIT) {
    std::stable_sort(candidates.begin(), candidates.end(), conversion_candidate_order);
    return;
  }
  for (size_t i = 1; i < candidates.size(); ++i) {
    // A candidate moves left only while it is strictly before its neighbour, so equal candidates
    // never pass each other.
    for (size_t j = i; j > 0 && conversion_candidate_order(candidates[j], candidates[j - 1]); --j) {
      std::swap(candidates[j], candidates[j - 1]);
    }
  }
}

std::string conversion_source_text(int32_t conversion_id, std::string_view formula,
                                   std::string_view attribute) {
  std::string text = "Conversion ";
  text += std::to_string(conversion_id);
  text += ": ";
  // Placeholders are replaced from left to right. Each search resumes after the replaced
  // placeholder, so placeholder text inside the attribute stays as it is.
  for (size_t pos = 0;;) {
    const size_t at = formula.find(FORMULA_PLACEHOLDER, pos);
    if (at == std::string_view::npos) {
      text.append(formula.substr(pos));
      break;
    }
    text.append(formula.substr(pos, at - pos));
    text.append(attribute);
    pos = at + FORMULA_PLACEHOLDER.size();
  }
  // Keeps the bytes of the first CONVERSION_SOURCE_MAX_CHARS characters, so a multi-byte UTF-8
  // character is kept whole or dropped.
  text.resize(first_chars(text, CONVERSION_SOURCE_MAX_CHARS).size());
  return text;
}

void append_conversions(std::vector<ConversionCandidate> candidates,
                        std::vector<PassElement>& elements) {
  if (candidates.empty()) return;
  sort_conversion_candidates(candidates);

  ElementIdSet present(elements.size() + candidates.size());
  for (const PassElement& e : elements) present.insert(e.element_id);

  for (const ConversionCandidate& c : candidates) {
    // After sorting, the best candidate for a target claims its id first. Later candidates for
    // that target, and targets already present, are skipped. Appended ids never become sources,
    // because all candidates were built beforehand.
    if (!present.insert(static_cast<uint32_t>(c.to_element_id))) continue;
    const ConversionOutput& converted =
        convert_with_memo(c.conversion_id, c.formula, c.attribute.view());
    PassElement out;
    out.keys = c.keys;
    out.attribute_id = Text::copy_of(converted.value);
    out.value = Text::copy_of(converted.value);
    out.source = Text::copy_of(converted.source);
    out.created_on = NULL_TIME;
    out.pattern_id = c.pattern_id;
    out.vin_schema_id = c.vin_schema_id;
    out.wmi_id = c.wmi_id;
    out.element_id = static_cast<uint32_t>(c.to_element_id);
    out.priority = CONVERSION_PRIORITY;
    out.to_be_qced = false;
    elements.push_back(std::move(out));
  }
}

// Candidates are built from the elements as they were before any conversion element is appended.
void apply_conversions(const Db& db, std::vector<PassElement>& elements) {
  append_conversions(conversion_candidates(
                         db.conversions(), [&db](StrId id) { return db.text(id); }, elements),
                     elements);
}

}  // namespace kestrano
