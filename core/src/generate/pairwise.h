// pairwise and seeded corpora: per VIN schema, a strength-2 covering array
// over its descriptor classes, each row turned into a VIN under the schema's
// representative WMI and year. `seeded` first gives every distinct pattern
// key a row of its own and de-duplicates the whole corpus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/db.h"
#include "generate/covering_array.h"
#include "generate/descriptor_classes.h"

namespace kestrano {

// The VIN of a completed row: a key fixing every descriptor position to its
// class character (position 10 stays the model year's code), synthesised
// without a random source. Returns none when synthesis refuses.
//
// A six-character WMI code puts its last three characters at positions
// 12-14, and the decoder reads them back from there as part of the WMI. The
// key leaves those three positions free for such a code, so the VIN keeps the
// code's characters and decodes to the link's own WMI rather than to the
// first three characters followed by class characters, which would name
// another (usually unknown) WMI. The schemas of such codes leave positions
// 12-14 to the WMI, so those factors have a single class and the covering of
// pairs is the same.
std::optional<std::string> covering_row_to_vin(std::string_view wmi_code,
                                               const DescriptorClasses& classes,
                                               const CompletedRow& row, int32_t model_year);

// The VINs a call of `seeded` has emitted so far, over all schemas.
class SeenVins {
 public:
  // True when `vin` was already present (the text is then dropped);
  // otherwise stores it and returns false.
  bool insert(std::string vin);

 private:
  std::unordered_set<std::string> seen_;
};

// Rows covering every class pair of every schema, in schema order; `limit`
// (0: none) is tested between schemas and the result cut to it.
std::vector<std::string> pairwise_corpus(const Db& db, uint64_t limit, int32_t current_year);

// One row per distinct key of every schema, pinning the positions the key
// constrains, then rows for the pairs still uncovered; each VIN only once.
std::vector<std::string> seeded_corpus(const Db& db, uint64_t limit, int32_t current_year);

}  // namespace kestrano
