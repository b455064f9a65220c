// Process-wide archive indexes (see archive_index.h).
#include "index/archive_index.h"

#include <unordered_map>

#include "base/json_escape.h"
#include "base/panic.h"
#include "index/group_order.h"

namespace kestrano {
namespace {

// A table's ids are put in an array when it wastes at most this many empty
// slots per row (plus a fixed allowance); sparser tables use binary search.
constexpr int64_t DENSE_SLOTS_PER_ROW = 4;
constexpr int64_t DENSE_ALLOWANCE = 4096;

}  // namespace

ArchiveIndex::ArchiveIndex(const Db& db) : db_(db) {
  const size_t n = db.element_index().size();
  elements_.assign(n, ElementInfo{});
  for (size_t id = 0; id < n; ++id) {
    const ElementRow* row = db.element_row(static_cast<int32_t>(id));
    if (row == nullptr) continue;
    ElementInfo& info = elements_[id];
    info.row = row;
    info.in_output = element_in_output(db, *row);
    info.weight = row->weight == NULL_I32 ? 0 : row->weight;
    info.group_name = db.text(row->group_name);
    info.group_rank = group_order(info.group_name);
    info.name = db.text(row->name);
    info.code = db.text(row->code);
    info.data_type = db.text(row->data_type);
    info.decode = db.text(row->decode);
  }
  json_members_.resize(n);
  for (size_t id = 0; id < n; ++id) {
    if (elements_[id].row == nullptr) continue;
    append_json_string(json_members_[id], elements_[id].name);
    json_members_[id] += ':';
    elements_[id].json_member = json_members_[id];
  }
  std::unordered_map<std::string_view, uint32_t> first_with_name;
  for (size_t id = 0; id < n; ++id) {
    if (elements_[id].row == nullptr) continue;
    elements_[id].variable_id =
        first_with_name.emplace(elements_[id].name, static_cast<uint32_t>(id)).first->second;
  }

  const auto ranges = db.lookup_ranges();
  const auto values = db.lookup_values();
  lookups_.resize(ranges.size());
  for (size_t t = 0; t < ranges.size(); ++t) {
    const LookupRange range = ranges[t];
    if (range.first >= range.end || range.end > values.size()) continue;  // the Db decides
    // Ids must be ascending for an array to give the binary search's answer
    // (of equal ids the first).
    bool ascending = true;
    for (size_t i = range.first + 1; i < range.end && ascending; ++i) {
      ascending = values[i - 1].id <= values[i].id;
    }
    const int64_t min_id = values[range.first].id;
    const int64_t span = int64_t{values[range.end - 1].id} - min_id + 1;
    const int64_t count = range.end - range.first;
    if (!ascending || span > count * DENSE_SLOTS_PER_ROW + DENSE_ALLOWANCE) continue;
    LookupTable table;
    table.min_id = static_cast<int32_t>(min_id);
    table.names.assign(static_cast<size_t>(span), std::string_view());
    try {
      for (size_t i = range.end; i-- > range.first;) {  // of equal ids the first stays
        const std::string_view name = db.text(values[i].name);
        table.names[static_cast<size_t>(values[i].id - min_id)] =
            name.data() != nullptr ? name : std::string_view("", 0);
      }
    } catch (const Panic&) {
      continue;  // an unreadable name: the Db answers (and panics) on lookup
    }
    table.dense = true;
    lookups_[t] = std::move(table);
  }
}

std::optional<std::string_view> ArchiveIndex::lookup_value_name(uint16_t table, int32_t id) const {
  if (table >= lookups_.size() || !lookups_[table].dense) return db_.lookup_value_name(table, id);
  const LookupTable& t = lookups_[table];
  const int64_t slot = int64_t{id} - t.min_id;
  if (slot < 0 || slot >= static_cast<int64_t>(t.names.size()) || t.names[slot].data() == nullptr) {
    return std::nullopt;
  }
  return t.names[slot];
}

}  // namespace kestrano
