// A schema's pattern rows compiled for matching many VIN keys: each
// pattern-decodable row becomes a fixed 32-byte record, a plain key as its
// literal bytes with a mask of the positions that must be equal (tested 16
// bytes at a time), a key with a class as a pointer to its compiled
// expression in the ExpressionCache it was compiled through. Matching then reads one small
// array instead of every row's key text. The answers are key_matches'.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "matcher/expression_cache.h"

namespace kestrano {

struct CompiledRow {
  enum class Kind : uint8_t { Plain, Expression, LongKey };
  // Bytes the VIN key must hold: a plain key's bytes other than "*" and
  // "_"; for an expression of the fast form, its single-byte positions (a
  // quick test before the position sets).
  char literal[16];
  const CompiledExpression* expression;  // Kind::Expression rows
  uint32_t position;                     // the row's position within its schema's rows
  uint16_t literal_mask;                 // bit i: byte i must equal the VIN key's byte
  uint8_t length;                        // bytes the VIN key needs at least
  Kind kind;                             // Kind::LongKey: a plain key of more than 16 bytes
};
static_assert(sizeof(CompiledRow) == 32);

// Where compile_rows finds the compiled expression of a row with a class:
// given the expression's string id and text, a reference that outlives the
// compiled rows.
using ExpressionSource = std::function<const CompiledExpression&(StrId id, std::string_view text)>;

// The pattern-decodable rows (element id below the flags' length with its
// flag set) of one schema, in table order, their class expressions taken
// from `expressions`.
std::vector<CompiledRow> compile_rows(const Db& db, std::span<const PatternRow> rows,
                                      std::span<const uint8_t> pattern_element_flags,
                                      const ExpressionSource& expressions);

// The same, compiling the class expressions through `cache` (which the
// caller has borrowed).
inline std::vector<CompiledRow> compile_rows(const Db& db, std::span<const PatternRow> rows,
                                             std::span<const uint8_t> pattern_element_flags,
                                             ExpressionCache& cache) {
  return compile_rows(db, rows, pattern_element_flags,
                      [&cache](StrId id, std::string_view text) -> const CompiledExpression& {
                        return cache.get(id, text);
                      });
}

// Appends the positions of the compiled rows whose key matches `vin_key`, in
// order. `rows` are the schema's PatternRows (for keys longer than 16 bytes).
void match_compiled_rows(const Db& db, std::span<const CompiledRow> compiled,
                         std::span<const PatternRow> rows, std::string_view vin_key,
                         std::vector<uint32_t>& positions);

// A schema's compiled rows split by their first byte: a row whose key fixes
// its first byte (literal_mask bit 0) can only match a VIN key starting with
// that byte, so matching reads the rows of the VIN key's first byte and the
// rows that leave it open, and none of the others.
struct CompiledSchema {
  struct Run {
    uint8_t byte;
    uint32_t begin, end;  // into `fixed`
  };
  std::vector<CompiledRow> open;   // first byte not fixed, in table order
  std::vector<CompiledRow> fixed;  // by first byte, then in table order
  std::vector<Run> runs;           // ascending by byte
};

CompiledSchema split_by_first_byte(std::vector<CompiledRow> compiled);

// match_compiled_rows over a split schema: the same positions, in table order.
void match_compiled_schema(const Db& db, const CompiledSchema& schema,
                           std::span<const PatternRow> rows, std::string_view vin_key,
                           std::vector<uint32_t>& positions);

}  // namespace kestrano
