// Compiled pattern rows (see compiled_rows.h).
#include "matcher/compiled_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "matcher/key_match.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrano {
namespace {

// Bit i set when byte i of a and b are equal, over 16 bytes.
inline uint32_t equal_bytes(const char* a, const char* b) {
#if defined(__SSE2__)
  // Unaligned loads: neither pointer needs alignment, but each must have 16 readable bytes.
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)));
#else
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= uint32_t{a[i] == b[i]} << i;
  return mask;
#endif
}

// The byte of a set that holds exactly one, or -1.
int single_byte(const ByteSet& set) {
  // An empty set, a word with two bits, or bits in two words give -1; for {'A'} only word 1 has a
  // bit, bit 1, giving 65.
  int found = -1;
  for (int w = 0; w < 4; ++w) {
    const uint64_t bits = set.words[w];
    if (bits == 0) continue;
    // More than one bit (std::has_single_bit would be a popcount call without
    // -mpopcnt).
    if ((bits & (bits - 1)) != 0 || found >= 0) return -1;
    found = w * 64 + std::countr_zero(bits);
  }
  return found;
}

}  // namespace

std::vector<CompiledRow> compile_rows(const Db& db, std::span<const PatternRow> rows,
                                      std::span<const uint8_t> flags,
                                      const ExpressionSource& expressions) {
  std::vector<CompiledRow> out;
  // Dropped rows leave gaps: each kept row records its index in `rows`, which LongKey matching
  // uses to reread its key.
  for (size_t i = 0; i < rows.size(); ++i) {
    const PatternRow& row = rows[i];
    if (row.element_id < 0 || static_cast<size_t>(row.element_id) >= flags.size() ||
        flags[row.element_id] == 0) {
      continue;
    }
    CompiledRow c{};
    c.position = static_cast<uint32_t>(i);
    if (row.has_class != 0) {
      c.kind = CompiledRow::Kind::Expression;
      c.expression = &expressions(row.regex, db.text(row.regex));
      // Positions of the fast form that admit a single byte make a quick
      // test that rejects most keys before the sets are read.
      if (c.expression->fast) {
        const auto& sets = c.expression->positions;
        c.length = static_cast<uint8_t>(std::min<size_t>(sets.size(), 255));
        // Sets admitting several bytes leave their mask bit clear and are checked only by
        // expression_matches; positions past 16 go unmasked.
        for (size_t k = 0; k < sets.size() && k < sizeof c.literal; ++k) {
          if (const int b = single_byte(sets[k]); b >= 0) {
            c.literal[k] = static_cast<char>(b);
            c.literal_mask = static_cast<uint16_t>(c.literal_mask | (1u << k));
          }
        }
      }
    } else {
      const std::string_view keys = db.text(row.keys);
      // Keys over 16 bytes get no mask, so they always land among the open rows.
      if (keys.size() > sizeof c.literal) {
        c.kind = CompiledRow::Kind::LongKey;
      } else {
        c.kind = CompiledRow::Kind::Plain;
        c.length = static_cast<uint8_t>(keys.size());
        for (size_t k = 0; k < keys.size(); ++k) {
          // Wildcards leave their bit clear but count in length: "*B" gives length 2, mask 0b10.
          if (keys[k] == '*' || keys[k] == '_') continue;
          c.literal[k] = keys[k];
          c.literal_mask = static_cast<uint16_t>(c.literal_mask | (1u << k));
        }
      }
    }
    out.push_back(c);
  }
  return out;
}

void match_compiled_rows(const Db& db, std::span<const CompiledRow> compiled,
                         std::span<const PatternRow> rows, std::string_view vin_key,
                         std::vector<uint32_t>& positions) {
  // Zero padding lets equal_bytes read past a short key; the length tests keep it from deciding,
  // as no mask bit lies at or past length.
  const bool short_key = vin_key.size() <= 16;
  char padded[16] = {};
  if (short_key) std::memcpy(padded, vin_key.data(), vin_key.size());
  for (const CompiledRow& c : compiled) {
    bool match;
    if (c.kind == CompiledRow::Kind::Plain && short_key) {
      match = vin_key.size() >= c.length &&
              (equal_bytes(padded, c.literal) & c.literal_mask) == c.literal_mask;
    } else if (c.kind == CompiledRow::Kind::Expression) {
      // Keys over 16 bytes skip the literal test; otherwise a failed literal test avoids the set
      // or regex walk.
      match = (!short_key || (vin_key.size() >= c.length && (equal_bytes(padded, c.literal) &
                                                             c.literal_mask) == c.literal_mask)) &&
              expression_matches(*c.expression, vin_key);
    } else {
      // Also reached by Plain rows when the VIN key exceeds 16 bytes and has no padded copy.
      match = plain_key_matches(db.text(rows[c.position].keys), vin_key);
    }
    if (match) positions.push_back(c.position);
  }
}

CompiledSchema split_by_first_byte(std::vector<CompiledRow> compiled) {
  // A counting sort by first byte keeps table order within each byte.
  CompiledSchema schema;
  // start[b + 1] first counts rows fixing byte b, then becomes a prefix sum: start[b] is byte b's
  // first index in `fixed`. First bytes A, B, A give runs A [0, 2), B [2, 3).
  std::array<uint32_t, 257> start{};
  for (const CompiledRow& c : compiled) {
    if ((c.literal_mask & 1u) != 0) ++start[static_cast<uint8_t>(c.literal[0]) + 1];
  }
  for (size_t b = 0; b < 256; ++b) {
    if (start[b + 1] != 0) {
      schema.runs.push_back({static_cast<uint8_t>(b), start[b], start[b] + start[b + 1]});
    }
    start[b + 1] += start[b];
  }
  schema.fixed.resize(start[256]);
  for (const CompiledRow& c : compiled) {
    if ((c.literal_mask & 1u) != 0) {
      // start[byte] is now a write cursor, so rows keep table order inside each run.
      schema.fixed[start[static_cast<uint8_t>(c.literal[0])]++] = c;
    } else {
      schema.open.push_back(c);
    }
  }
  schema.open.shrink_to_fit();
  return schema;
}

void match_compiled_schema(const Db& db, const CompiledSchema& schema,
                           std::span<const PatternRow> rows, std::string_view vin_key,
                           std::vector<uint32_t>& positions) {
  std::span<const CompiledRow> fixed;
  // An empty VIN key can match only open rows.
  if (!vin_key.empty()) {
    const auto byte = static_cast<uint8_t>(vin_key[0]);
    for (const CompiledSchema::Run& run : schema.runs) {
      if (run.byte == byte) {
        fixed = std::span<const CompiledRow>(schema.fixed).subspan(run.begin, run.end - run.begin);
        break;
      }
    }
  }
  // Earlier contents before `first` are kept.
  const size_t first = positions.size();
  match_compiled_rows(db, schema.open, rows, vin_key, positions);
  if (fixed.empty()) return;
  const size_t middle = positions.size();
  match_compiled_rows(db, fixed, rows, vin_key, positions);
  // Both lists are in table order; merge them into one, from the back.
  if (middle == first || middle == positions.size() || positions[middle - 1] < positions[middle]) {
    return;
  }
  const std::vector<uint32_t> tail(positions.begin() + static_cast<std::ptrdiff_t>(middle),
                                   positions.end());
  size_t out = positions.size();
  size_t a = middle;       // end of the open rows' positions still to place
  size_t b = tail.size();  // end of the fixed rows' positions still to place
  // out equals a + b, so writes never overtake unread open positions; once the fixed copy is
  // spent, the rest sit in place. Open 1, 5 with fixed 3 gives 1, 3, 5.
  while (b > 0) {
    if (a > first && positions[a - 1] > tail[b - 1]) {
      positions[--out] = positions[--a];
    } else {
      positions[--out] = tail[--b];
    }
  }
}

}  // namespace kestrano
