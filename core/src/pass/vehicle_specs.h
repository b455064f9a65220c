// The last steps of a pass: vehicle-spec elements from the vehicle-spec schemas
// of the WMI's makes, then default values for the vehicle type.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "record/pass_element.h"

namespace kestrano {

void apply_vehicle_specs(const Db& db, std::string_view wmi, std::optional<int32_t> year,
                         std::vector<PassElement>& elements);

// True when every key row of the vehicle-spec pattern is matched by at least one pass
// element and no element matches two key rows.
bool spec_pattern_matches(const Db& db, const std::vector<PassElement>& elements,
                          int32_t spec_schema_pattern_id);

void apply_defaults(const Db& db, std::vector<PassElement>& elements);

}  // namespace kestrano
