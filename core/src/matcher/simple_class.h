// Bracket classes evaluated without the regular-expression engine. The
// corrections ask which VIN characters a class such as "[A-HJ-N]" or "[^0]"
// admits; for classes of plain printable ASCII made of single characters and
// ranges (optionally negated) the answer is computed here, exactly as the
// engine reads them: "-" makes a range between the characters around it and
// is literal first or last, a reversed range makes the class fail to
// compile, "^" negates only right after "[". Every other class (escapes,
// nested "[", empty bodies, non-ASCII or control bytes) is left to the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrano {

struct SimpleClassVerdict {
  // False when the engine would refuse the class; then nothing is admitted.
  bool compiles = true;
  // Bit i set when VIN_ALPHABET[i] is admitted.
  uint64_t admitted = 0;
};

// The verdict for a whole class text, "[" and "]" included, or none when the
// class is not of the simple shape.
std::optional<SimpleClassVerdict> evaluate_simple_class(std::string_view class_text);

}  // namespace kestrano
