// The WMI-schema index of the corpus functions: one representative link (WMI
// and year range) per VIN schema, and the code of every WMI by id. Built once
// per call of sweep, pairwise and seeded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "keyspec/corpus_year.h"

namespace kestrano {

// A VIN schema used by a WMI for a range of model years; an open year_to is
// OPEN_YEAR_TO.
struct SchemaLink {
  int32_t vin_schema_id;
  int32_t wmi_id;
  int32_t year_from;
  int32_t year_to;

  friend auto operator<=>(const SchemaLink&, const SchemaLink&) = default;
};

struct WmiCode {
  int32_t wmi_id;
  std::string_view code;  // archive text
};

struct WmiSchemaIndex {
  std::vector<SchemaLink> schema_links;  // one per schema, ascending by schema id
  std::vector<WmiCode> wmi_codes;        // one per WmiRow, ascending by wmi_id
};

// A WmiSchemaRow read as a link (null year_to -> OPEN_YEAR_TO).
SchemaLink link_of(const WmiSchemaRow& row);

// The index over every WmiRow (published or not) and its WmiSchemaRows. The
// representative link of a schema is the smallest (wmi_id, year_from,
// year_to) among its links.
WmiSchemaIndex build_wmi_schema_index(const Db& db);

// The representative link of a schema, or none.
const SchemaLink* find_schema_link(const WmiSchemaIndex& index, int32_t vin_schema_id);

// The code of a WMI id, or none.
std::optional<std::string_view> find_wmi_code(const WmiSchemaIndex& index, int32_t wmi_id);

// The first WmiSchemaRow of a WMI (smallest id), as a link, or none.
std::optional<SchemaLink> first_link_of_wmi(const Db& db, int32_t wmi_id);

inline int32_t corpus_year(const SchemaLink& link, int32_t current_year) {
  return corpus_year(link.year_from, link.year_to, current_year);
}

}  // namespace kestrano
