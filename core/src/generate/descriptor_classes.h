// Descriptor character classes of a VIN schema: at each of the twelve
// descriptor positions (4-8 and 11-17) the legal characters are grouped by
// which of the schema's pattern keys admit them; one representative
// character (the first in alphabet order) stands for each class.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"
#include "keyspec/key_admits.h"

namespace kestrano {

// A descriptor factor: its VIN position and the key slot that describes it.
struct DescriptorPosition {
  int vin_position;
  size_t key_slot;
};

inline constexpr size_t FACTOR_COUNT = 12;

// The factors, in order. Key slot 5 (the "|") and slot 6 (the model year,
// position 10) are not factors.
// clang-format off
inline constexpr std::array<DescriptorPosition, FACTOR_COUNT> DESCRIPTOR_POSITIONS = {{
    {4, 0}, {5, 1}, {6, 2}, {7, 3}, {8, 4},
    {11, 7}, {12, 8}, {13, 9}, {14, 10}, {15, 11}, {16, 12}, {17, 13},
}};
// clang-format on

// Per factor, one character per class in alphabet order; a level is an index
// into a factor's list, and every list holds at least one character.
using DescriptorClasses = std::array<std::string, FACTOR_COUNT>;

// The distinct keys of a schema's PatternRows, in the order of their first
// rows, with what each admits per slot. Equal key texts admit the same
// characters, so grouping by distinct keys gives the same classes as
// grouping by rows.
struct SchemaKeys {
  std::vector<StrId> ids;
  std::vector<std::array<uint64_t, KEY_SLOTS>> masks;
};

SchemaKeys schema_keys(const Db& db, int32_t vin_schema_id);

DescriptorClasses descriptor_classes(const SchemaKeys& keys, char wmi_third, bool car_like);

// The classes of one schema, for a WMI with that third character and
// car-like flag. A schema without patterns has one level per factor: the
// first legal character.
DescriptorClasses descriptor_classes(const Db& db, int32_t vin_schema_id, char wmi_third,
                                     bool car_like);

}  // namespace kestrano
