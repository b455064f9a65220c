// Output values of the kept pass (see output_values.h).
#include "decode/output_values.h"

#include <algorithm>

#include "base/unicode.h"
#include "decode/lookup_tables.h"

namespace kestrano {
namespace {

// Lists up to this long are sorted by insertion.
constexpr size_t INSERTION_SORT_LIMIT = 20;

// Tab, line feed and carriage return each become one space.
void clean_value(Text& value) {
  const std::string_view v = value.view();
  if (!has_tab_or_line_break(v)) return;
  std::string owned(v);
  for (char& c : owned) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  value = Text(std::move(owned));
}

// An output element's sort key: (group rank, element id), and its place in
// the pass.
struct Keyed {
  uint32_t rank;
  int32_t element_id;
  uint32_t index;
};

// Sorts the keys by (group rank, element id); equal keys keep their order.
void sort_for_output(std::vector<Keyed>& keys) {
  auto before = [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.element_id < b.element_id;
  };
  if (keys.size() <= INSERTION_SORT_LIMIT) {
    for (size_t i = 1; i < keys.size(); ++i) {
      for (size_t j = i; j > 0 && before(keys[j], keys[j - 1]); --j)
        std::swap(keys[j], keys[j - 1]);
    }
    return;
  }
  // Equal keys keep their order through the index: a plain sort is stable
  // here, and needs no buffer.
  std::sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank || a.element_id != b.element_id) return before(a, b);
    return a.index < b.index;
  });
}

}  // namespace

std::vector<OutputValue> output_values(const Db& db, std::vector<PassElement>& pass) {
  const ArchiveIndex& index = archive_index(db);
  std::vector<Keyed> keys;
  keys.reserve(pass.size());
  for (size_t i = 0; i < pass.size(); ++i) {
    const PassElement& e = pass[i];
    if (e.to_be_qced) continue;
    const ElementInfo* info = index.element(e.element_id);
    if (info == nullptr || !info->in_output) continue;
    keys.push_back(
        {info->group_rank, static_cast<int32_t>(e.element_id), static_cast<uint32_t>(i)});
  }
  sort_for_output(keys);

  std::vector<OutputValue> out;
  out.reserve(keys.size());
  for (const Keyed& k : keys) {
    PassElement& e = pass[k.index];
    Text value = e.value == LOOKUP_SENTINEL ? resolve_lookup_value(db, e.element_id, e.attribute_id)
                                            : std::move(e.value);
    clean_value(value);
    out.push_back(OutputValue{index.element(e.element_id), &e, std::move(value)});
  }
  return out;
}

}  // namespace kestrano
