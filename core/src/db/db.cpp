// The database handle: locating tables, reading texts, binary searches over
// the sorted tables and the three lazily built indexes.
#include "db/db.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/panic.h"

namespace kestrano {

namespace {

// Bytewise order of texts, the shorter first on a common prefix.
int compare_text(std::string_view a, std::string_view b) {
  // Bytes compare as unsigned through memcmp, so 0xC3 sorts after every ASCII byte. The n != 0
  // guard keeps memcmp off the data pointer of an empty view, which may be null. Example: "1G"
  // against "1G1" matches on two bytes, then the shorter text wins and -1 comes back.
  const size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The run of rows whose key equals `value`, in a table sorted by that key.
template <class Row, class Key>
std::span<const Row> equal_range(std::span<const Row> rows, Key key, int32_t value) {
  // Needs rows sorted ascending by key. lo is the first row whose key is not below value, and hi
  // is the first row from lo whose key is above it. Example: keys 99, 100, 100, 100, 101 with
  // value 100 give lo 1 and hi 4, so rows 1 to 3 come back; a value with no rows gives lo == hi
  // and an empty span.
  auto lo =
      std::partition_point(rows.begin(), rows.end(), [&](const Row& r) { return key(r) < value; });
  auto hi = std::partition_point(lo, rows.end(), [&](const Row& r) { return key(r) <= value; });
  return rows.subspan(static_cast<size_t>(lo - rows.begin()), static_cast<size_t>(hi - lo));
}

}  // namespace

Db::Db(const uint8_t* artifact, size_t size) : artifact_(artifact), size_(size) {
  // The size is checked before anything is read, since the format sits at byte 8 and the root
  // table fills the last ROOT_SIZE bytes.
  if (size < ARTIFACT_HEADER_SIZE + ROOT_SIZE) {
    KESTRANO_PANIC("embedded artifact header is valid: artifact of " + std::to_string(size) +
                   " bytes is too short");
  }
  uint16_t format;
  // memcpy reads the two-byte format in the machine's byte order without assuming alignment.
  std::memcpy(&format, artifact + 8, sizeof format);
  if (format != ARTIFACT_FORMAT) {
    KESTRANO_PANIC("embedded artifact header is valid: artifact format " + std::to_string(format) +
                   " != " + std::to_string(ARTIFACT_FORMAT));
  }
  // The root is an array of TableRef read from the tail; table() and string_pool() index it by
  // Slot number.
  root_ = reinterpret_cast<const TableRef*>(artifact + size - ROOT_SIZE);
}

std::span<const uint8_t> Db::string_pool() const {
  // The pool's count is its length in bytes, and its offset is measured from the TableRef itself
  // rather than from the artifact start. An empty pool returns an empty span without forming a
  // pointer.
  const TableRef* ref = root_ + static_cast<uint32_t>(Slot::StringPool);
  if (ref->count == 0) return {};
  return {reinterpret_cast<const uint8_t*>(ref) + ref->offset, ref->count};
}

std::span<const uint32_t> Db::string_offsets() const {
  return table<uint32_t>(Slot::StringOffsets);
}

std::string_view Db::text(StrId id) const {
  const auto offsets = string_offsets();
  // offsets has one more entry than there are ids, since text id runs from offsets[id] to
  // offsets[id + 1]; with 5 offsets, ids 0 to 3 are valid. Widening to 64 bits keeps id 0xFFFFFFFF
  // from wrapping to 0 when 1 is added.
  if (static_cast<uint64_t>(id) + 1 >= offsets.size()) {
    KESTRANO_PANIC("string id " + std::to_string(id) + " outside the string table");
  }
  const uint32_t start = offsets[id];
  const uint32_t end = offsets[id + 1];
  const auto pool = string_pool();
  // Offsets come from the archive, so a decreasing pair or an end past the pool panics rather than
  // yielding a view outside the bytes.
  if (start > end || end > pool.size()) {
    KESTRANO_PANIC("string offsets of id " + std::to_string(id) + " outside the string pool");
  }
  return {reinterpret_cast<const char*>(pool.data()) + start, end - start};
}

std::span<const int32_t> Db::element_index() const {
  return element_index_.get([this] {
    const auto rows = elements();
    // Starting at -1 means an empty table, or one with only negative ids, leaves largest below
    // zero, which the next step turns into an empty index.
    int64_t largest = -1;
    for (const auto& r : rows) largest = std::max<int64_t>(largest, r.id);
    // n = largest id + 1; none when the table is empty, the ids are all
    // negative or the addition would overflow.
    const int64_t n = (largest < 0 || largest == INT32_MAX) ? 0 : largest + 1;
    // Every slot starts at -1, meaning no row. Example: ids 1 and 5 in rows 0 and 1 give n = 6 and
    // the index -1, 0, -1, -1, -1, 1.
    auto index = std::make_unique<std::vector<int32_t>>(static_cast<size_t>(n), -1);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Negative ids have no slot and are skipped.
      if (rows[i].id >= 0 && rows[i].id < n) (*index)[rows[i].id] = static_cast<int32_t>(i);
    }
    return index;
  });
}

const ElementRow* Db::element_row(int32_t element_id) const {
  const auto index = element_index();
  // Ids below zero or at or past the index size yield null, as do slots still holding -1.
  if (element_id < 0 || static_cast<size_t>(element_id) >= index.size()) return nullptr;
  const int32_t row = index[element_id];
  if (row < 0) return nullptr;
  const auto rows = elements();
  // The stored row position is checked against the element table before its address is taken.
  if (static_cast<size_t>(row) >= rows.size()) {
    KESTRANO_PANIC("element row " + std::to_string(row) + " outside the element table");
  }
  return &rows[row];
}

std::span<const LookupRange> Db::lookup_ranges() const {
  return lookup_ranges_.get([this] {
    const auto rows = lookup_values();
    // Rows must be grouped by table number, with each group sorted by id, because
    // lookup_value_name binary-searches inside a group.
    uint32_t largest = 0;
    for (const auto& r : rows) largest = std::max<uint32_t>(largest, r.table);
    // One range per table number from 0 to the largest; numbers with no rows keep {0, 0}, an empty
    // run. An empty table still gets one entry.
    auto ranges = std::make_unique<std::vector<LookupRange>>(rows.empty() ? 1 : largest + 1,
                                                             LookupRange{0, 0});
    size_t h = 0;
    // Each pass reads one run of equal table numbers as a half-open [first, end). Example: table
    // numbers 3, 3, 5 give a vector of 6, with ranges[3] = {0, 2} and ranges[5] = {2, 3}.
    while (h < rows.size()) {
      const uint16_t t = rows[h].table;
      size_t e = h + 1;
      while (e < rows.size() && rows[e].table == t) ++e;
      (*ranges)[t] = LookupRange{static_cast<uint32_t>(h), static_cast<uint32_t>(e)};
      h = e;
    }
    return ranges;
  });
}

std::optional<std::string_view> Db::lookup_value_name(uint16_t table_number, int32_t id) const {
  const auto ranges = lookup_ranges();
  // A table number past the largest stored one has no rows.
  if (table_number >= ranges.size()) return std::nullopt;
  const LookupRange range = ranges[table_number];
  const auto rows = lookup_values();
  if (range.first > range.end || range.end > rows.size()) {
    KESTRANO_PANIC("lookup range of table " + std::to_string(table_number) +
                   " outside the lookup table");
  }
  const auto run = rows.subspan(range.first, range.end - range.first);
  // Finds the first row in the run whose id is not below the wanted one; only an exact id match
  // returns its name.
  auto it = std::partition_point(run.begin(), run.end(),
                                 [&](const LookupValueRow& r) { return r.id < id; });
  if (it == run.end() || it->id != id) return std::nullopt;
  return text(it->name);
}

std::span<const uint8_t> Db::pattern_element_flags() const {
  return pattern_element_flags_.get([this] {
    const auto index = element_index();
    const auto rows = elements();
    // One flag per element index slot, so flags[id] can be read for any id below
    // element_index().size().
    auto flags = std::make_unique<std::vector<uint8_t>>(index.size(), 0);
    for (size_t i = 0; i < index.size(); ++i) {
      if (index[i] < 0) continue;
      if (std::find(NON_PATTERN_ELEMENT_IDS.begin(), NON_PATTERN_ELEMENT_IDS.end(),
                    static_cast<int32_t>(i)) != NON_PATTERN_ELEMENT_IDS.end()) {
        continue;
      }
      if (static_cast<size_t>(index[i]) >= rows.size()) {
        KESTRANO_PANIC("element row " + std::to_string(index[i]) + " outside the element table");
      }
      const ElementRow& row = rows[index[i]];
      (*flags)[i] = (row.decodable != 0 && row.is_private == 0) ? 1 : 0;
    }
    return flags;
  });
}

size_t Db::wmi_lower_bound(std::string_view code) const {
  const auto rows = wmis();
  // Requires wmis sorted by code in compare_text order. Each probe resolves a string id, so a bad
  // id panics in the middle of the search.
  auto it = std::partition_point(rows.begin(), rows.end(), [&](const WmiRow& r) {
    return compare_text(text(r.code), code) < 0;
  });
  return static_cast<size_t>(it - rows.begin());
}

const WmiRow* Db::wmi_by_code(std::string_view code) const {
  const auto rows = wmis();
  const size_t at = wmi_lower_bound(code);
  // Exact, case-sensitive match: a stored code that merely starts with `code` sorts at or after it
  // and fails this test.
  if (at >= rows.size() || text(rows[at].code) != code) return nullptr;
  return &rows[at];
}

std::vector<int32_t> Db::makes_of_wmi(std::string_view code) const {
  std::vector<int32_t> makes;
  const auto rows = wmis();
  // Several WmiRows may share a code. All of them are walked from the lower bound, and their make
  // links are pooled.
  for (size_t at = wmi_lower_bound(code); at < rows.size() && text(rows[at].code) == code; ++at) {
    for (const auto& link : makes_of_wmi_id(rows[at].id)) makes.push_back(link.make_id);
  }
  // Sort then unique leaves ascending distinct ids; for example, 467, 466, 467 becomes 466, 467.
  std::sort(makes.begin(), makes.end());
  makes.erase(std::unique(makes.begin(), makes.end()), makes.end());
  return makes;
}

std::span<const WmiSchemaRow> Db::schemas_of_wmi(int32_t wmi_id) const {
  return equal_range(
      wmi_schemas(), [](const WmiSchemaRow& r) { return r.wmi_id; }, wmi_id);
}

std::span<const PatternRow> Db::patterns_of_schema(int32_t vin_schema_id) const {
  return equal_range(
      patterns(), [](const PatternRow& r) { return r.vin_schema_id; }, vin_schema_id);
}

const VinSchemaRow* Db::vin_schema(int32_t vin_schema_id) const {
  const auto run = equal_range(
      vin_schemas(), [](const VinSchemaRow& r) { return r.id; }, vin_schema_id);
  // Takes the first row of the id's run, or null when no row has that id.
  return run.empty() ? nullptr : &run.front();
}

std::span<const WmiMakeRow> Db::makes_of_wmi_id(int32_t wmi_id) const {
  return equal_range(
      wmi_makes(), [](const WmiMakeRow& r) { return r.wmi_id; }, wmi_id);
}

std::span<const MakeModelRow> Db::makes_of_model(int32_t model_id) const {
  return equal_range(
      make_models(), [](const MakeModelRow& r) { return r.model_id; }, model_id);
}

std::span<const EngineModelPatternRow> Db::engine_model_patterns_of(int32_t engine_model_id) const {
  return equal_range(
      engine_model_patterns(), [](const EngineModelPatternRow& r) { return r.engine_model_id; },
      engine_model_id);
}

std::span<const SpecSchemaRow> Db::spec_schemas_of_make(int32_t make_id) const {
  return equal_range(
      spec_schemas(), [](const SpecSchemaRow& r) { return r.make_id; }, make_id);
}

std::span<const SpecSchemaPatternRow> Db::spec_schema_patterns_of(int32_t spec_schema_id) const {
  return equal_range(
      spec_schema_patterns(), [](const SpecSchemaPatternRow& r) { return r.spec_schema_id; },
      spec_schema_id);
}

std::span<const SpecPatternRow> Db::spec_pattern_rows(int32_t spec_schema_pattern_id) const {
  return equal_range(
      spec_patterns(), [](const SpecPatternRow& r) { return r.spec_schema_pattern_id; },
      spec_schema_pattern_id);
}

std::span<const SpecSchemaModelRow> Db::spec_schema_models_of(int32_t spec_schema_id) const {
  return equal_range(
      spec_schema_models(), [](const SpecSchemaModelRow& r) { return r.spec_schema_id; },
      spec_schema_id);
}

std::span<const SpecSchemaYearRow> Db::spec_schema_years_of(int32_t spec_schema_id) const {
  return equal_range(
      spec_schema_years(), [](const SpecSchemaYearRow& r) { return r.spec_schema_id; },
      spec_schema_id);
}

std::span<const DefaultValueRow> Db::default_values_of_vehicle_type(int32_t vehicle_type_id) const {
  return equal_range(
      default_values(), [](const DefaultValueRow& r) { return r.vehicle_type_id; },
      vehicle_type_id);
}

const CheckDigitExceptionRow* Db::check_digit_exception(std::string_view vin) const {
  const auto rows = check_digit_exceptions();
  // Same search as wmi_lower_bound, but over VIN texts. When one VIN has several rows, the first
  // of them in table order is returned.
  auto it = std::partition_point(rows.begin(), rows.end(), [&](const CheckDigitExceptionRow& r) {
    return compare_text(text(r.vin), vin) < 0;
  });
  if (it == rows.end() || text(it->vin) != vin) return nullptr;
  return &*it;
}

PackedText unpack_string(const PackedString* entry) {
  const uint8_t* e = entry->bytes;
  const uint8_t b0 = e[0];
  // A first byte from 0x80 to 0xBF marks an out-of-line text: a 32-bit length word, then a signed
  // 32-bit offset measured from the entry's own start. The length keeps the word's low six bits
  // and takes the rest from bit 8 up, shifted down by two past marker bits 6 and 7. Example: word
  // 0x180 gives 0 | (0x60 & ~0x3F) = 64.
  if (b0 >= 0x80 && b0 <= 0xBF) {
    uint32_t w;
    int32_t r;
    std::memcpy(&w, e, 4);
    std::memcpy(&r, e + 4, 4);
    const size_t length = (w & 0x3Fu) | ((w >> 2) & ~0x3Fu);
    return {e + r, length};
  }
  // Otherwise the text sits inline in the 8 bytes. A leading 0xFF means empty; else the text ends
  // at the first 0xFF among bytes 1 to 7, or fills all 8. So "101" has length 3 and "ABCDEFGH"
  // length 8.
  if (b0 == 0xFF) return {e, 0};
  size_t length = 8;
  for (size_t i = 1; i < 8; ++i) {
    if (e[i] == 0xFF) {
      length = i;
      break;
    }
  }
  return {e, length};
}

std::string_view Db::cover_vin_text(const PackedString& entry) const {
  const PackedText t = unpack_string(&entry);
  return {reinterpret_cast<const char*>(t.start), t.length};
}

bool eq_ignore_ascii_case_fast(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  auto lower = [](uint8_t c) -> uint8_t {
    // Subtracting 0x41 in uint8 wraps every byte below 'A' to a large value, so one compare picks
    // exactly 'A' to 'Z': '@' gives 0xFF and '[' gives 26, and both stay unchanged. Setting bit
    // 0x20 then lowers the letter.
    return static_cast<uint8_t>(c - 0x41) <= 25 ? static_cast<uint8_t>(c | 0x20) : c;
  };
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  if (n < 16) {
    for (size_t i = 0; i < n; ++i) {
      if (lower(pa[i]) != lower(pb[i])) return false;
    }
    return true;
  }
  // 16-byte blocks; a final partial block is compared as the last 16 bytes.
  auto block_equal = [&](size_t at) {
    // Differences are ORed across the whole block, with no early exit.
    uint8_t diff = 0;
    for (size_t i = 0; i < 16; ++i)
      diff |= static_cast<uint8_t>(lower(pa[at + i]) ^ lower(pb[at + i]));
    return diff == 0;
  };
  size_t at = 0;
  for (; at + 16 <= n; at += 16) {
    if (!block_equal(at)) return false;
  }
  // The tail reuses an overlapping block ending at n, which works because n is at least 16 here.
  // Example: n = 17 compares bytes 0–15, then 1–16, so byte 16 is checked and 15 bytes are read
  // twice.
  if (at < n && !block_equal(n - 16)) return false;
  return true;
}

bool element_in_output(const Db& db, const ElementRow& row) {
  // The decode text is read first, so a bad string id panics even for a row that is not decodable.
  const std::string_view decode = db.text(row.decode);
  return !decode.empty() && row.decodable != 0 && row.is_private == 0;
}

std::vector<std::string_view> multi_valued_names(const Db& db) {
  std::vector<std::string_view> names;
  // Names come out in MULTI_VALUED_ELEMENT_IDS order. Ids with no row, or not in output, are
  // skipped, so an empty archive gives an empty list.
  for (const int32_t id : MULTI_VALUED_ELEMENT_IDS) {
    const ElementRow* row = db.element_row(id);
    if (row != nullptr && element_in_output(db, *row)) names.push_back(db.text(row->name));
  }
  return names;
}

}  // namespace kestrano
