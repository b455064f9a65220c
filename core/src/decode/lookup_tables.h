// Which lookup table resolves the "XXX" values of an element (by table name,
// numbered through LOOKUP_TABLE_NAMES), and the resolution itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/db.h"
#include "record/pass_element.h"

namespace kestrano {

// The lookup-table name of an element id, or none (78 ids have one).
std::optional<std::string_view> lookup_table_of_element(uint32_t element_id);

// The value of a pass element whose value is LOOKUP_SENTINEL: the lookup
// name of its attribute id (empty when the attribute is no number or has no
// row), or a copy of the attribute id for an element without a table.
Text resolve_lookup_value(const Db& db, uint32_t element_id, const Text& attribute_id);

}  // namespace kestrano
