/*
 * Builds and searches the index of VIN schemas and WMI codes. build_wmi_schema_index reads every
 * WMI with its schema rows, then sorts both vectors so that find_schema_link and find_wmi_code can
 * binary-search them. first_link_of_wmi reads the Db directly, not the index.
 */
#include "generate/wmi_schema_index.h"

#include <algorithm>

namespace kestrano {

SchemaLink link_of(const WmiSchemaRow& row) {
  return SchemaLink{row.vin_schema_id, row.wmi_id, row.year_from,
                    row.year_to == NULL_I32 ? OPEN_YEAR_TO : row.year_to};
}

WmiSchemaIndex build_wmi_schema_index(const Db& db) {
  WmiSchemaIndex index;
  const auto wmis = db.wmis();
  index.wmi_codes.reserve(wmis.size());
  for (const WmiRow& row : wmis) {
    index.wmi_codes.push_back(WmiCode{row.id, db.text(row.code)});
    for (const WmiSchemaRow& s : db.schemas_of_wmi(row.id)) {
      index.schema_links.push_back(link_of(s));
    }
  }
  std::sort(index.wmi_codes.begin(), index.wmi_codes.end(),
            [](const WmiCode& a, const WmiCode& b) { return a.wmi_id < b.wmi_id; });
  // The defaulted <=> orders by vin_schema_id first, then wmi_id, year_from and year_to.
  // std::unique keeps the first of each schema's run, which is therefore that schema's smallest
  // link.
  std::sort(index.schema_links.begin(), index.schema_links.end());
  const auto last = std::unique(index.schema_links.begin(), index.schema_links.end(),
                                [](const SchemaLink& a, const SchemaLink& b) {
                                  return a.vin_schema_id == b.vin_schema_id;
                                });
  index.schema_links.erase(last, index.schema_links.end());
  return index;
}

const SchemaLink* find_schema_link(const WmiSchemaIndex& index, int32_t vin_schema_id) {
  const auto& links = index.schema_links;
  const auto it =
      std::lower_bound(links.begin(), links.end(), vin_schema_id,
                       [](const SchemaLink& l, int32_t id) { return l.vin_schema_id < id; });
  if (it == links.end() || it->vin_schema_id != vin_schema_id) return nullptr;
  return &*it;
}

std::optional<std::string_view> find_wmi_code(const WmiSchemaIndex& index, int32_t wmi_id) {
  const auto& codes = index.wmi_codes;
  const auto it = std::lower_bound(codes.begin(), codes.end(), wmi_id,
                                   [](const WmiCode& c, int32_t id) { return c.wmi_id < id; });
  if (it == codes.end() || it->wmi_id != wmi_id) return std::nullopt;
  return it->code;
}

std::optional<SchemaLink> first_link_of_wmi(const Db& db, int32_t wmi_id) {
  const auto rows = db.schemas_of_wmi(wmi_id);
  if (rows.empty()) return std::nullopt;
  // This can differ from the representative link of the row's schema, which is chosen by wmi_id
  // and years, not by row order.
  return link_of(rows.front());
}

}  // namespace kestrano
