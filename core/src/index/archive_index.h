// Process-wide indexes over one archive, built once and then only read: what
// the decoder reads of each ElementRow, and the lookup tables' names by id in
// arrays. Every decode on every thread reads them many times, so they are
// shared (no per-thread copy, no lock on the read path; a forked child builds
// its own, see per_db.h). Answers are exactly those of the plain Db forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/per_db.h"

namespace kestrano {

// What the decoder reads of an ElementRow, read once: the row, whether it is
// in output (element_in_output), its weight (0 for a missing one), its texts
// and the rank of its group name (group_order).
struct ElementInfo {
  const ElementRow* row = nullptr;
  bool in_output = false;
  int32_t weight = 0;
  uint32_t group_rank = 0;
  // The smallest element id whose name equals this one's (elements of one
  // variable name share it).
  uint32_t variable_id = 0;
  std::string_view group_name, name, code, data_type, decode;
  // The name as a JSON member name: quoted, escaped, then ":".
  std::string_view json_member;
};

class ArchiveIndex {
 public:
  explicit ArchiveIndex(const Db& db);

  const Db& db() const { return db_; }

  // The info of an element id, or null when it has no ElementRow.
  const ElementInfo* element(uint32_t element_id) const {
    if (element_id >= elements_.size() || elements_[element_id].row == nullptr) return nullptr;
    return &elements_[element_id];
  }

  // Db::lookup_value_name.
  std::optional<std::string_view> lookup_value_name(uint16_t table, int32_t id) const;

 private:
  // One lookup table: names by id - min_id (a null data pointer when the id
  // is absent), or `dense` false when its ids are too sparse or not
  // ascending, or a name cannot be read, and then the Db is asked.
  struct LookupTable {
    bool dense = false;
    int32_t min_id = 0;
    std::vector<std::string_view> names;
  };

  const Db& db_;
  std::vector<ElementInfo> elements_;      // by element id
  std::vector<std::string> json_members_;  // the texts of ElementInfo::json_member
  std::vector<LookupTable> lookups_;       // by table number
};

// The index of a Db, built on the first call for it (any thread) and kept
// for the life of the process.
inline const ArchiveIndex& archive_index(const Db& db) { return per_db<ArchiveIndex>(db); }

}  // namespace kestrano
