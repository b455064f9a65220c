/*
 * Builds corpora schema by schema without randomness: for each representative link a SchemaPlan
 * gathers the WMI code, a model year, the schema's distinct keys and its descriptor classes, and
 * rows of class levels become VINs through covering_row_to_vin. pairwise_corpus emits greedy rows
 * until every level pair is covered. seeded_corpus first emits one greedily completed row per
 * distinct key, then covers what is left, and drops VINs already emitted anywhere in the corpus
 * through SeenVins, an open-addressing hash set that stores all VIN bytes in one string.
 */
#include "generate/pairwise.h"

#include <functional>

#include "base/interrupt.h"
#include "base/panic.h"
#include "generate/wmi_schema_index.h"
#include "keyspec/synthesize.h"
#include "vin/vin.h"

namespace kestrano {

namespace {

// Factors 6-8 are VIN positions 12-14.
constexpr size_t FIRST_WMI_TAIL_FACTOR = 6;
// For six-character WMI codes these factors are written as '*' rather than a class character.
constexpr size_t LAST_WMI_TAIL_FACTOR = 8;

// Everything the rows of one schema need.
struct SchemaPlan {
  std::string_view code;
  int32_t model_year;
  SchemaKeys keys;
  DescriptorClasses classes;
  LevelCounts counts;
};

// The plan of a link, or none when its WMI has no code.
std::optional<SchemaPlan> plan_schema(const Db& db, const WmiSchemaIndex& index,
                                      const SchemaLink& link, int32_t current_year) {
  const auto code = find_wmi_code(index, link.wmi_id);
  if (!code) return std::nullopt;
  // Codes shorter than three characters use 'A' as the third character for the legality rules.
  const char third = code->size() >= 3 ? (*code)[2] : 'A';
  const WmiRow* row = db.wmi_by_code(*code);
  const bool car_like = row != nullptr && is_car_like(*row);
  // Aggregate order follows the fields; classes and counts are filled after keys, since they are
  // derived from them.
  SchemaPlan plan{
      *code, corpus_year(link, current_year), schema_keys(db, link.vin_schema_id), {}, {}};
  plan.classes = descriptor_classes(plan.keys, third, car_like);
  plan.counts = level_counts(plan.classes);
  return plan;
}

// Rows seeded from the smallest uncovered pair until every pair is covered.
template <class Emit>
void cover_remaining_pairs(const SchemaPlan& plan, UncoveredPairs& uncovered, Emit&& emit) {
  // Each completed row holds its seed pair, and completion removes the row's pairs, so every pass
  // shrinks the set and the loop ends.
  while (!uncovered.empty()) {
    const ClassPair seed = uncovered.smallest();
    CoveringRow row{};
    row[seed.factor_a] = static_cast<uint32_t>(seed.level_a);
    row[seed.factor_b] = static_cast<uint32_t>(seed.level_b);
    emit(complete_covering_row(row, plan.counts, uncovered));
  }
}

// The row of one key: each factor the key constrains is set to the smallest
// level whose class character the key admits; the others are left open.
CoveringRow rule_row(const SchemaPlan& plan, const std::array<uint64_t, KEY_SLOTS>& masks) {
  CoveringRow row{};
  for (size_t f = 0; f < FACTOR_COUNT; ++f) {
    const uint64_t admitted = masks[DESCRIPTOR_POSITIONS[f].key_slot];
    const std::string& chars = plan.classes[f];
    std::optional<uint32_t> smallest;
    size_t count = 0;
    for (size_t level = 0; level < chars.size(); ++level) {
      // The class character's index in the alphabet is its bit in the key's admitted mask.
      const size_t k = VIN_ALPHABET.find(chars[level]);
      if ((admitted >> k) & 1) {
        if (!smallest) smallest = static_cast<uint32_t>(level);
        ++count;
      }
    }
    // A factor stays open when the key admits none or all of its classes; with three classes of
    // which the key admits levels 1 and 2, it is set to 1.
    if (count != 0 && count != chars.size()) row[f] = smallest;
  }
  return row;
}

// Walks the representative links in schema order, building each schema's
// rows with `build(plan, out)`, until `limit` VINs are reached.
template <class Build>
std::vector<std::string> corpus_over_schemas(const Db& db, uint64_t limit, int32_t current_year,
                                             Build&& build) {
  std::vector<std::string> out;
  const WmiSchemaIndex index = build_wmi_schema_index(db);
  for (const SchemaLink& link : index.schema_links) {
    // A limit of 0 means no limit; one schema may overshoot, so the result is trimmed after the
    // walk.
    if (limit > 0 && out.size() >= limit) break;
    interruption_point();
    const auto plan = plan_schema(db, index, link, current_year);
    if (!plan) continue;
    build(*plan, out);
  }
  if (limit > 0 && out.size() > limit) out.resize(static_cast<size_t>(limit));
  return out;
}

}  // namespace

std::optional<std::string> covering_row_to_vin(std::string_view wmi_code,
                                               const DescriptorClasses& classes,
                                               const CompletedRow& row, int32_t model_year) {
  // The key is 14 characters: five factors, '|', '*' for position 10, then seven factors.
  const bool keep_wmi_tail = wmi_code.size() == 6;
  char key[14];
  size_t k = 0;
  for (size_t f = 0; f < FACTOR_COUNT; ++f) {
    if (f == 5) {
      key[k++] = '|';
      key[k++] = '*';  // position 10: the model year's code
    }
    const bool wmi_tail = f >= FIRST_WMI_TAIL_FACTOR && f <= LAST_WMI_TAIL_FACTOR;
    key[k++] = keep_wmi_tail && wmi_tail ? '*' : classes[f][row[f]];
  }
  return synthesize_vin(wmi_code, std::string_view(key, sizeof key), model_year, nullptr);
}

bool SeenVins::insert(std::string_view vin) {
  // The table is kept at most half full, so probing always finds an empty slot; sizes are powers
  // of two, so the mask wraps indices.
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  const uint64_t hash = std::hash<std::string_view>{}(vin);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    // A slot holds entry index + 1, so 0 marks an empty slot.
    if (slot == 0) {
      // Offsets, lengths and slot values are 32-bit, so growing past them panics.
      if (bytes_.size() + vin.size() > UINT32_MAX || entries_.size() >= UINT32_MAX - 1) {
        KESTRANO_PANIC("too many VINs in one corpus");
      }
      entries_.push_back(
          Entry{hash, static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(vin.size())});
      bytes_.append(vin);
      slots_[i] = static_cast<uint32_t>(entries_.size());
      return false;
    }
    const Entry& e = entries_[slot - 1];
    // Stored hashes are compared first to skip most string comparisons.
    if (e.hash == hash && text(e) == vin) return true;
  }
}

void SeenVins::grow() {
  // Rehashing uses the stored hashes; no VIN text is hashed again.
  slots_.assign(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
  const size_t mask = slots_.size() - 1;
  for (size_t n = 0; n < entries_.size(); ++n) {
    size_t i = entries_[n].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(n + 1);
  }
}

std::vector<std::string> pairwise_corpus(const Db& db, uint64_t limit, int32_t current_year) {
  return corpus_over_schemas(db, limit, current_year,
                             [](const SchemaPlan& plan, std::vector<std::string>& out) {
                               UncoveredPairs uncovered(plan.counts);
                               cover_remaining_pairs(plan, uncovered, [&](const CompletedRow& row) {
                                 if (auto vin = covering_row_to_vin(plan.code, plan.classes, row,
                                                                    plan.model_year)) {
                                   out.push_back(std::move(*vin));
                                 }
                               });
                             });
}

std::vector<std::string> seeded_corpus(const Db& db, uint64_t limit, int32_t current_year) {
  // One set for the whole corpus, so a VIN repeated across schemas is emitted once;
  // pairwise_corpus keeps repeats.
  SeenVins seen;
  return corpus_over_schemas(
      db, limit, current_year, [&](const SchemaPlan& plan, std::vector<std::string>& out) {
        UncoveredPairs uncovered(plan.counts);
        const auto emit = [&](const CompletedRow& row) {
          auto vin = covering_row_to_vin(plan.code, plan.classes, row, plan.model_year);
          if (vin && !seen.insert(*vin)) out.push_back(std::move(*vin));
        };
        // Rule rows, one per distinct key in the order of its first row.
        for (const auto& masks : plan.keys.masks) {
          // Rule rows remove their pairs from `uncovered` first, leaving fewer pairs for the
          // greedy rows that follow.
          emit(complete_covering_row(rule_row(plan, masks), plan.counts, uncovered));
        }
        cover_remaining_pairs(plan, uncovered, emit);
      });
}

}  // namespace kestrano
