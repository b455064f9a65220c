// sweep_corpus: one VIN per row of each requested data dimension (every WMI,
// every distinct key of every schema, every engine model that patterns name,
// every vehicle-spec schema whose model patterns name, every stored
// check-digit exception, every vehicle type with defaults). No random source,
// no decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kestrano {

enum class SweepDimension : uint8_t {
  Wmi = 0,
  Pattern = 1,
  Engine = 2,
  Vspec = 3,
  Exception = 4,
  Default = 5,
};

// Every dimension, in the default order.
inline constexpr SweepDimension ALL_SWEEP_DIMENSIONS[] = {
    SweepDimension::Wmi,   SweepDimension::Pattern,   SweepDimension::Engine,
    SweepDimension::Vspec, SweepDimension::Exception, SweepDimension::Default};

// A dimension by its exact (case-sensitive) name: "wmi", "pattern",
// "engine", "vspec", "exception" or "default".
std::optional<SweepDimension> parse_dimension(std::string_view name);

// One distinct value of an element in the pattern table, with the smallest
// PatternRow index that carries it.
struct ElementValue {
  std::string value;
  size_t pattern_index;
};

// The distinct attribute texts of the PatternRows of one element, trimmed of
// white space (and ASCII lower-cased when asked), sorted bytewise, each with
// its first row.
std::vector<ElementValue> distinct_element_values(const Db& db, int32_t element_id,
                                                  bool lower_case);

// The VINs of the dimensions, dimension after dimension, in the given order
// (repeats sweep again).
std::vector<std::string> sweep_corpus(const Db& db, std::span<const SweepDimension> dimensions,
                                      int32_t current_year);

}  // namespace kestrano
