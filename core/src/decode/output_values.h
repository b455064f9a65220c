// The values of the kept pass in output order: elements to be QCed dropped,
// elements without an output row dropped, the rest sorted stably by (group
// rank, element id), lookup values resolved and tabs and line breaks turned
// to spaces. The order is settled on small keys first, so each value is
// produced once, in its place.
#pragma once

#include <vector>

#include "db/db.h"
#include "index/archive_index.h"
#include "record/pass_element.h"

namespace kestrano {

struct OutputValue {
  const ElementInfo* info;  // the element's row, in output
  PassElement* element;     // the pass element; callers may move its texts out
  Text value;               // resolved and cleaned
};

std::vector<OutputValue> output_values(const Db& db, std::vector<PassElement>& pass);

}  // namespace kestrano
