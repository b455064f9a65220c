// Conversion memo (see conversion_memo.h).
#include "conversion/conversion_memo.h"

#include <array>
#include <cstring>
#include <memory>

#include "conversion/apply_conversions.h"
#include "conversion/exact_decimal.h"

namespace kestrano {
namespace {

// Size of each thread's table; a remembered answer lives in slot hash % SLOTS, so a thread keeps
// at most 1024 answers at once.
constexpr size_t SLOTS = 1024;
// Longer attribute texts are converted without the memo.
constexpr size_t LONGEST_REMEMBERED = 64;

// The full key is stored so that a lookup can compare it and tell a different input that hashes to
// the same slot; `used` marks a slot that has never been filled.
struct MemoSlot {
  bool used = false;
  int32_t conversion_id = 0;
  std::string formula;
  std::string attribute;
  ConversionOutput output;
};

// Created on a thread's first remembered call; because it is thread_local, no locking is needed.
thread_local std::unique_ptr<std::array<MemoSlot, SLOTS>> t_slots;
// Holds the answer for an attribute longer than LONGEST_REMEMBERED; the next such call overwrites
// it.
thread_local ConversionOutput t_unremembered;

// Mixes the id and the formula length into the seed, then hashes the attribute bytes in FNV-1a
// style. The formula text itself is not hashed; the full key comparison in convert_with_memo
// separates formulas of the same length.
size_t slot_of(int32_t conversion_id, std::string_view formula, std::string_view attribute) {
  uint64_t h = 0xCBF29CE484222325ull ^ static_cast<uint32_t>(conversion_id) ^
               (formula.size() << 32);
  for (const char c : attribute) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  return static_cast<size_t>(h ^ (h >> 31)) % SLOTS;
}

ConversionOutput compute(int32_t conversion_id, std::string_view formula,
                         std::string_view attribute) {
  return ConversionOutput{evaluate_formula(formula, attribute),
                          conversion_source_text(conversion_id, formula, attribute)};
}

}  // namespace

const ConversionOutput& convert_with_memo(int32_t conversion_id, std::string_view formula,
                                          std::string_view attribute) {
  if (attribute.size() > LONGEST_REMEMBERED) {
    t_unremembered = compute(conversion_id, formula, attribute);
    return t_unremembered;
  }
  if (!t_slots) t_slots = std::make_unique<std::array<MemoSlot, SLOTS>>();
  MemoSlot& entry = (*t_slots)[slot_of(conversion_id, formula, attribute)];
  // On a miss, the slot's previous answer is replaced.
  if (!entry.used || entry.conversion_id != conversion_id || entry.formula != formula ||
      entry.attribute != attribute) {
    entry.used = true;
    entry.conversion_id = conversion_id;
    entry.formula.assign(formula);
    entry.attribute.assign(attribute);
    entry.output = compute(conversion_id, formula, attribute);
  }
  // This refers into the slot, so a later call that lands on the same slot changes it.
  return entry.output;
}

}  // namespace kestrano
