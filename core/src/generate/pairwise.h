// pairwise and seeded corpora: per VIN schema, a strength-2 covering array
// over its descriptor classes, each row turned into a VIN under the schema's
// representative WMI and year. `seeded` first gives every distinct pattern
// key a row of its own and de-duplicates the whole corpus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
// another (usually unknown) WMI. The schemas of such codes (nearly) always
// leave positions 12-14 to the WMI, so those factors have a single class and
// the covering of pairs is the same; where a key does constrain them, the
// WMI's characters win over the class characters there.
std::optional<std::string> covering_row_to_vin(std::string_view wmi_code,
                                               const DescriptorClasses& classes,
                                               const CompletedRow& row, int32_t model_year);

// The VINs a call of `seeded` has emitted so far, over all schemas: a hash
// set of texts kept back to back in one buffer, found through an
// open-addressing table of entry numbers (a million VINs cost two flat
// arrays rather than a million nodes).
class SeenVins {
 public:
  // True when `vin` was already present; otherwise stores a copy of it and
  // returns false.
  bool insert(std::string_view vin);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t hash;
    uint32_t offset;
    uint32_t length;
  };
  std::string_view text(const Entry& e) const { return {bytes_.data() + e.offset, e.length}; }
  void grow();

  std::string bytes_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry number + 1, 0 for an empty slot
};

// Rows covering every class pair of every schema, in schema order; `limit`
// (0: none) is tested between schemas and the result cut to it.
std::vector<std::string> pairwise_corpus(const Db& db, uint64_t limit, int32_t current_year);

// One row per distinct key of every schema, pinning the positions the key
// constrains, then rows for the pairs still uncovered; each VIN only once.
std::vector<std::string> seeded_corpus(const Db& db, uint64_t limit, int32_t current_year);

}  // namespace kestrano
