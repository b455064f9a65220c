#include "generate/descriptor_classes.h"

#include <algorithm>

#include "keyspec/legal_chars.h"
#include "vin/vin.h"

namespace kestrano {

SchemaKeys schema_keys(const Db& db, int32_t vin_schema_id) {
  SchemaKeys keys;
  std::vector<StrId> sorted;  // the ids seen, for the membership test
  for (const PatternRow& row : db.patterns_of_schema(vin_schema_id)) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), row.keys);
    if (at != sorted.end() && *at == row.keys) continue;
    sorted.insert(at, row.keys);
    keys.ids.push_back(row.keys);
    keys.masks.push_back(key_slot_masks(db.text(row.keys)));
  }
  return keys;
}

DescriptorClasses descriptor_classes(const SchemaKeys& keys, char wmi_third, bool car_like) {
  DescriptorClasses classes;
  std::vector<uint64_t> distinct;             // the distinct admitted-sets at one slot
  std::vector<std::vector<bool>> signatures;  // of the classes found so far
  for (size_t f = 0; f < FACTOR_COUNT; ++f) {
    const auto [position, slot] = DESCRIPTOR_POSITIONS[f];
    // Two characters are admitted by the same keys exactly when every
    // distinct admitted-set at this slot holds both or neither.
    distinct.clear();
    for (const auto& m : keys.masks) distinct.push_back(m[slot]);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    signatures.clear();
    for (size_t k = 0; k < VIN_ALPHABET.size(); ++k) {
      const char c = VIN_ALPHABET[k];
      if (!is_legal_at(position, c, wmi_third, car_like)) continue;
      std::vector<bool> signature(distinct.size());
      for (size_t d = 0; d < distinct.size(); ++d) signature[d] = (distinct[d] >> k) & 1;
      if (std::find(signatures.begin(), signatures.end(), signature) != signatures.end()) {
        continue;
      }
      signatures.push_back(std::move(signature));
      classes[f].push_back(c);
    }
  }
  return classes;
}

DescriptorClasses descriptor_classes(const Db& db, int32_t vin_schema_id, char wmi_third,
                                     bool car_like) {
  return descriptor_classes(schema_keys(db, vin_schema_id), wmi_third, car_like);
}

}  // namespace kestrano
