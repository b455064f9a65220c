// The element sources, de-duplication and Make of a pass (see
// element_sources.h).
#include "pass/element_sources.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/element_id_map.h"
#include "base/id_map.h"
#include "base/unicode.h"
#include "index/thread_indexes.h"
#include "record/element_ids.h"

namespace kestrano {
namespace {

// 24 characters hold any int64 in base 10: at most 19 digits plus a sign. The result owns its
// bytes.
Text decimal(int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return Text(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// An archive text with a-z upper-cased, borrowed when it has no lower case.
Text upper_archive_text(std::string_view text) {
  // Only a-z count as lower case, so digits, upper case and non-ASCII bytes leave the text
  // borrowed with no copy.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return Text::borrowed(text);
  }
  std::string owned(text);
  ascii_upper_in_place(owned);
  return Text(std::move(owned));
}

// The WMI text is always copied, even when it is already upper case.
Text upper_wmi(std::string_view wmi) {
  std::string owned(wmi);
  ascii_upper_in_place(owned);
  return Text(std::move(owned));
}

// A lookup name as a borrowed archive text, or the empty text.
// Lookup tables by name, numbered once at compile time.
constexpr std::optional<uint16_t> VEHICLE_TYPE_TABLE = lookup_table_number("vehicletype");
constexpr std::optional<uint16_t> MANUFACTURER_TABLE = lookup_table_number("manufacturer");
constexpr std::optional<uint16_t> MAKE_TABLE = lookup_table_number("make");

// An unnumbered table, or an id with no name, gives nullopt. Callers then either drop the element
// (vehicle type) or give it an empty value (manufacturer, make).
std::optional<std::string_view> lookup_name(const Db& db, std::optional<uint16_t> table,
                                            int32_t id) {
  if (!table) return std::nullopt;
  return lookup_value_name_indexed(db, *table, id);
}

bool is_multi_valued(uint32_t element_id) { return is_multi_valued_element(element_id); }

// Characters of a keys text other than "*" (brackets and "|" count).
size_t key_specificity(std::string_view keys) {
  // Bytes of the form 10xxxxxx are UTF-8 continuation bytes, so a multi-byte character counts
  // once. Example: "1[AB]*" counts 5.
  size_t n = 0;
  for (char c : keys) {
    const auto b = static_cast<uint8_t>(c);
    if (c != '*' && (b & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Negative when a's keys (brackets left out) come first, positive when b's,
// zero when equal.
int compare_keys_without_brackets(std::string_view a, std::string_view b) {
  // Brackets are skipped on both sides and the rest is compared byte by byte. A text that runs out
  // first sorts first. Example: "[AB]C" against "ABD" compares A, B, then C < D, giving −1.
  size_t i = 0;
  size_t j = 0;
  while (true) {
    while (i < a.size() && (a[i] == '[' || a[i] == ']')) ++i;
    while (j < b.size() && (b[j] == '[' || b[j] == ']')) ++j;
    const bool a_end = i == a.size();
    const bool b_end = j == b.size();
    if (a_end || b_end) return a_end == b_end ? 0 : (a_end ? -1 : 1);
    const auto ca = static_cast<uint8_t>(a[i]);
    const auto cb = static_cast<uint8_t>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
}

// Higher priority first; then an absent time, then the later time. Returns
// positive when a wins, negative when b wins, zero when undecided.
int compare_priority_and_time(const PassElement& a, const PassElement& b) {
  if (a.priority != b.priority) return a.priority > b.priority ? 1 : -1;
  const bool a_timed = a.created_on != NULL_TIME;
  const bool b_timed = b.created_on != NULL_TIME;
  // When exactly one side has a time, the untimed side wins: a timed `a` gives −1.
  if (a_timed != b_timed) return a_timed ? -1 : 1;
  if (a.created_on != b.created_on) return a.created_on > b.created_on ? 1 : -1;
  return 0;
}

}  // namespace

// Takes an optional sign followed by one or more ASCII digits, with no spaces; "", "+" and "-"
// give nullopt. The running value is an int64 and stops once it passes INT32_MAX + 1, so it cannot
// overflow. That bound lets "-2147483648" through, and the final range check rejects
// "+2147483648".
std::optional<int32_t> parse_i32(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

void append_pattern_elements(const PassContext& ctx, const std::vector<MatchedRow>& matched,
                             std::vector<PassElement>& elements) {
  // The rows' texts are scattered over the archive: start loading their
  // offsets, then their bytes, for all rows before reading any.
  const auto offsets = ctx.db.string_offsets();
  for (const MatchedRow& m : matched) {
    // Both indexes are checked against the offset table before prefetching.
    if (m.row->keys < offsets.size()) __builtin_prefetch(&offsets[m.row->keys]);
    if (m.row->attribute_id < offsets.size()) __builtin_prefetch(&offsets[m.row->attribute_id]);
  }
  const auto pool = ctx.db.string_pool();
  for (const MatchedRow& m : matched) {
    for (const StrId id : {m.row->keys, m.row->attribute_id}) {
      // The pool address is prefetched only when the offset falls inside the pool.
      if (id < offsets.size() && offsets[id] < pool.size()) __builtin_prefetch(&pool[offsets[id]]);
    }
  }
  // One element per matched row, in the order of `matched`. The value is the lookup sentinel, not
  // a resolved name.
  for (const MatchedRow& m : matched) {
    const PatternRow& row = *m.row;
    PassElement& e = elements.emplace_back();
    e.keys = upper_archive_text(ctx.db.text(row.keys));
    e.attribute_id = Text::borrowed(ctx.db.text(row.attribute_id));
    e.value = Text::borrowed(LOOKUP_SENTINEL);
    e.source = Text::borrowed(source::PATTERN);
    e.created_on = row.created_on;
    e.pattern_id = row.id;
    e.vin_schema_id = row.vin_schema_id;
    e.wmi_id = ctx.wmi_row.id;
    e.element_id = static_cast<uint32_t>(row.element_id);
    e.priority = m.priority;
  }
}

void append_engine_model_elements(const PassContext& ctx, std::vector<PassElement>& elements) {
  // The Engine Model element that names the engine: highest priority, then
  // no time before a time, the later time; on a full tie the later one.
  const PassElement* chosen = nullptr;
  for (const PassElement& e : elements) {
    if (e.element_id != ELEMENT_ENGINE_MODEL) continue;
    // Using `>= 0` means a later element replaces the current choice on a full tie.
    if (chosen == nullptr || compare_priority_and_time(e, *chosen) >= 0) chosen = &e;
  }
  if (chosen == nullptr) return;

  // The name is trimmed and ASCII lower-cased before the lookup, so the match ignores surrounding
  // white space and ASCII case.
  std::string name(trim_white_space(chosen->attribute_id.view()));
  ascii_lower_in_place(name);
  const EngineModelRow* engine = engine_model_by_name(ctx.db, name);
  if (engine == nullptr) return;

  // Copy what the new elements take from the chosen one before appending.
  const Text keys = chosen->keys;
  const int32_t pattern_id = chosen->pattern_id;
  const int32_t vin_schema_id = chosen->vin_schema_id;
  for (const EngineModelPatternRow& row : ctx.db.engine_model_patterns_of(engine->id)) {
    PassElement& e = elements.emplace_back();
    e.keys = keys;
    e.attribute_id = Text::borrowed(ctx.db.text(row.attribute_id));
    e.value = Text::borrowed(LOOKUP_SENTINEL);
    e.source = Text::borrowed(source::ENGINE_MODEL_PATTERN);
    e.created_on = row.created_on;
    e.pattern_id = pattern_id;
    e.vin_schema_id = vin_schema_id;
    e.wmi_id = ctx.wmi_row.id;
    e.element_id = static_cast<uint32_t>(row.element_id);
    e.priority = ENGINE_MODEL_PATTERN_PRIORITY;
  }
}

// No element is added when the WMI has no vehicle type or the type has no name. The attribute id
// is the numeric id in decimal, and the value is the name.
void append_vehicle_type_element(const PassContext& ctx, std::vector<PassElement>& elements) {
  const int32_t type = ctx.wmi_row.vehicle_type_id;
  if (type == NULL_I32) return;
  const auto name = lookup_name(ctx.db, VEHICLE_TYPE_TABLE, type);
  if (!name) return;
  PassElement& e = elements.emplace_back();
  e.keys = upper_wmi(ctx.wmi);
  e.attribute_id = decimal(type);
  e.value = Text::borrowed(*name);
  e.source = Text::borrowed(source::VEH_TYPE);
  e.created_on = ctx.wmi_row.created_on;
  e.wmi_id = ctx.wmi_row.id;
  e.element_id = ELEMENT_VEHICLE_TYPE;
  e.priority = WMI_SOURCE_PRIORITY;
}

// A missing name still produces both elements; the name element then has an empty value. The id
// element uses the decimal id as both its attribute id and its value.
void append_manufacturer_elements(const PassContext& ctx, std::vector<PassElement>& elements) {
  const int32_t manufacturer = ctx.wmi_row.manufacturer_id;
  if (manufacturer == NULL_I32) return;
  const auto name = lookup_name(ctx.db, MANUFACTURER_TABLE, manufacturer);
  const Text keys = upper_wmi(ctx.wmi);
  const Text id = decimal(manufacturer);

  PassElement& by_name = elements.emplace_back();
  by_name.keys = keys;
  by_name.attribute_id = id;
  by_name.value = Text::borrowed(name.value_or(std::string_view()));
  by_name.source = Text::borrowed(source::MANU_NAME);
  by_name.wmi_id = ctx.wmi_row.id;
  by_name.element_id = ELEMENT_MANUFACTURER_NAME;
  by_name.priority = WMI_SOURCE_PRIORITY;

  PassElement& by_id = elements.emplace_back();
  by_id.keys = keys;
  by_id.attribute_id = id;
  by_id.value = id;
  by_id.source = Text::borrowed(source::MANU_ID);
  by_id.wmi_id = ctx.wmi_row.id;
  by_id.element_id = ELEMENT_MANUFACTURER_ID;
  by_id.priority = WMI_SOURCE_PRIORITY;
}

void append_model_year_element(const PassContext& ctx, std::vector<PassElement>& elements) {
  if (!ctx.year_known) return;
  PassElement& e = elements.emplace_back();
  // The comparison is between pointers, not contents: only keys that are the `MODEL_YEAR_KEYS`
  // text itself are borrowed, and any other keys are copied into the element.
  e.keys = ctx.model_year_keys.data() == MODEL_YEAR_KEYS.data()
               ? Text::borrowed(MODEL_YEAR_KEYS)
               : Text::copy_of(ctx.model_year_keys);
  e.attribute_id = decimal(ctx.year);
  e.value = e.attribute_id;
  e.source = Text::borrowed(source::MODEL_YEAR);
  e.element_id = ELEMENT_MODEL_YEAR;
  e.priority = WMI_SOURCE_PRIORITY;
}

// Each ASCII digit becomes `FORMULA_MARK`, so a mark in a pattern key lines up with a digit
// position in the VIN key.
std::string masked_key_of(std::string_view vin_key) {
  std::string masked(vin_key);
  for (char& c : masked) {
    if (c >= '0' && c <= '9') c = FORMULA_MARK;
  }
  return masked;
}

// Returns the VIN key from the first to the last mark position in `keys`, clipped to the VIN key's
// length. It is empty when there is no mark or the first mark lies past the VIN key. Example: keys
// "**##" with VIN key "AB12" gives first 2 and end 4, so the value is "12".
std::string formula_value(std::string_view keys, std::string_view vin_key) {
  const size_t first = keys.find(FORMULA_MARK);
  if (first == std::string_view::npos || first >= vin_key.size()) return {};
  const size_t last = keys.rfind(FORMULA_MARK);
  const size_t end = std::min(last + 1, vin_key.size());
  return utf8_lossy(vin_key.substr(first, end - first));
}

// Called after every other source of steps 1 to 5, so its elements follow
// theirs as a group.
void append_formula_elements(const PassContext& ctx, std::vector<PassElement>& elements) {
  const std::string masked = masked_key_of(ctx.vin_key);
  // The schemas walked so far (a WMI's rows name each schema once as a
  // rule; the list is short).
  thread_local std::vector<int32_t> walked;
  // The buffer is thread-local, so it is reused across calls and must be cleared at the start of
  // each one.
  walked.clear();
  WmiSchemaLinks& links = wmi_schema_links(ctx.db, ctx.wmi_row.id);
  for (size_t i = 0; i < links.rows().size(); ++i) {
    const WmiSchemaRow& s = links.rows()[i];
    if (!schema_row_covers(s, ctx.year_known, ctx.year)) continue;
    // A schema that is linked more than once is walked only the first time it passes the year
    // check.
    if (std::find(walked.begin(), walked.end(), s.vin_schema_id) != walked.end()) continue;
    walked.push_back(s.vin_schema_id);
    // Only rows with "#" in their key, of an element that has a row and may
    // come from patterns, can match (indexed once per thread).
    for (const PatternRow* formula_row : formula_rows_of_schema(ctx.db, links.schema(ctx.db, i))) {
      const PatternRow& row = *formula_row;
      const std::string_view keys = ctx.db.text(row.keys);
      // A key longer than the masked VIN key cannot match. A shorter key is matched as a prefix:
      // '*' and '_' match any character, and every other character must equal the masked one.
      if (masked.size() < keys.size()) continue;
      bool match = true;
      for (size_t i = 0; i < keys.size() && match; ++i) {
        const char k = keys[i];
        match = k == '*' || k == '_' || k == masked[i];
      }
      if (!match) continue;
      PassElement& e = elements.emplace_back();
      e.keys = Text::borrowed(keys);
      e.attribute_id = Text::borrowed(ctx.db.text(row.attribute_id));
      e.value = Text(formula_value(keys, ctx.vin_key));
      e.source = Text::borrowed(source::FORMULA_PATTERN);
      e.created_on = row.created_on;
      e.pattern_id = row.id;
      e.vin_schema_id = row.vin_schema_id;
      e.element_id = static_cast<uint32_t>(row.element_id);
      e.priority = FORMULA_PATTERN_PRIORITY;
    }
  }
}

// Priority and time decide first. If they tie, the key with fewer non-'*' characters wins. Next,
// the key that sorts earlier with brackets left out wins. A complete tie keeps the current
// element.
bool replaces_kept(const PassElement& candidate, const PassElement& kept) {
  const int by_priority_and_time = compare_priority_and_time(candidate, kept);
  if (by_priority_and_time != 0) return by_priority_and_time > 0;
  const size_t a = key_specificity(candidate.keys.view());
  const size_t b = key_specificity(kept.keys.view());
  if (a != b) return a < b;
  return compare_keys_without_brackets(candidate.keys.view(), kept.keys.view()) < 0;
}

// The first pass records, for each single-valued element id, the index of its winning element. The
// second pass compacts in place, keeping every multi-valued element plus each winner, in their
// original order.
void deduplicate_elements(std::vector<PassElement>& elements) {
  ElementIdMap kept;
  for (size_t i = 0; i < elements.size(); ++i) {
    const PassElement& candidate = elements[i];
    if (is_multi_valued(candidate.element_id)) continue;
    uint32_t* at = kept.find(candidate.element_id);
    if (at == nullptr) {
      kept.insert(candidate.element_id, static_cast<uint32_t>(i));
    } else if (replaces_kept(candidate, elements[*at])) {
      *at = static_cast<uint32_t>(i);
    }
  }
  size_t out = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const uint32_t id = elements[i].element_id;
    // The lookup always succeeds here, because the first pass inserted every single-valued id.
    if (!is_multi_valued(id) && *kept.find(id) != i) continue;
    if (out != i) elements[out] = std::move(elements[i]);
    ++out;
  }
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(out), elements.end());
}

// Only the first Model element is used. If its attribute id is not an integer, no Make is added at
// all, and the WMI's makes are not tried.
void append_make_elements(const PassContext& ctx, std::vector<PassElement>& elements) {
  const auto model = std::find_if(elements.begin(), elements.end(), [](const PassElement& e) {
    return e.element_id == ELEMENT_MODEL;
  });
  if (model != elements.end()) {
    const std::optional<int32_t> model_id = parse_i32(model->attribute_id.view());
    if (!model_id) return;
    // The fields are copied into locals because `emplace_back` can invalidate the `model`
    // iterator.
    const Text keys = model->keys;
    const int32_t pattern_id = model->pattern_id;
    const int32_t vin_schema_id = model->vin_schema_id;
    for (const MakeModelRow& link : ctx.db.makes_of_model(*model_id)) {
      PassElement& e = elements.emplace_back();
      e.keys = keys;
      e.attribute_id = decimal(link.make_id);
      e.value = Text::borrowed(
          lookup_name(ctx.db, MAKE_TABLE, link.make_id).value_or(std::string_view()));
      e.source = Text::borrowed(source::PATTERN_MODEL);
      e.pattern_id = pattern_id;
      e.vin_schema_id = vin_schema_id;
      e.element_id = ELEMENT_MAKE;
      e.priority = PATTERN_MODEL_PRIORITY;
    }
    return;
  }

  // Without a Model element, a Make comes from the WMI only when all of its links name the same
  // make.
  const auto links = ctx.db.makes_of_wmi_id(ctx.wmi_row.id);
  if (links.empty()) return;
  const int32_t make = links.front().make_id;
  for (const WmiMakeRow& link : links) {
    if (link.make_id != make) return;  // more than one distinct make
  }
  PassElement& e = elements.emplace_back();
  // These keys are the WMI text as given, copied without upper-casing, unlike the WMI-based
  // elements above. The value is empty when the make has no name.
  e.keys = Text::copy_of(ctx.wmi);
  e.attribute_id = decimal(make);
  e.value = Text::borrowed(lookup_name(ctx.db, MAKE_TABLE, make).value_or(std::string_view()));
  e.source = Text::borrowed(source::MAKE);
  e.created_on = ctx.wmi_row.created_on;
  e.wmi_id = ctx.wmi_row.id;
  e.element_id = ELEMENT_MAKE;
  e.priority = MAKE_PRIORITY;
}

}  // namespace kestrano
