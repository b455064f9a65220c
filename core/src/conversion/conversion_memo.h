// The calling thread's memo of conversions: the value and the source text a
// conversion row gives for an attribute text (evaluate_formula and
// conversion_source_text), remembered in a fixed table of recent answers.
// Passes convert the same archive values again and again; the exact decimal
// arithmetic then runs once per (row, formula, attribute) while it stays in
// the table. A slot holds one answer; a new one replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrano {

struct ConversionOutput {
  std::string value;   // evaluate_formula(formula, attribute)
  std::string source;  // conversion_source_text(conversion_id, formula, attribute)
};

// The output for these inputs, computed on a miss. The reference stays valid
// until the thread's next call.
const ConversionOutput& convert_with_memo(int32_t conversion_id, std::string_view formula,
                                          std::string_view attribute);

}  // namespace kestrano
