// Test support: the SQL of a small archive drawn at random from a seed, for
// tests that compare a store against a plain computation over many keys:
// `wmis` published WMI codes, `schemas` VIN schemas with `keys` pattern keys
// each (all of element 28, "Model"; literals, "*", "#", classes with and
// without ranges, some with "|" and check-digit units), and two or three
// links per WMI over years between 1995 and 2025 (some open-ended).
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace kestrano::testing {

inline std::string random_archive_sql(uint32_t seed, int wmis, int schemas, int keys) {
  std::mt19937 rng(seed);
  const std::string alphabet = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789";
  auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  auto unit = [&]() -> std::string {
    switch (rng() % 6) {
      case 0: return "*";
      case 1: return "#";
      case 2: return std::string("[") + pick(alphabet) + pick(alphabet) + "]";
      case 3: return std::string("[A-") + pick("DHMZ") + "]";
      default: return std::string(1, pick(alphabet));
    }
  };
  std::string sql =
      "INSERT INTO Element (Id, Name, Code, IsPrivate, GroupName, DataType, Decode, weight) "
      "VALUES (28, 'Model', 'Model', 0, 'General', 'lookup', 'Pattern', 96);\n";
  for (int s = 0; s < schemas; ++s) {
    sql += "INSERT INTO VinSchema (Id, Name, TobeQCed) VALUES (" + std::to_string(100 + s) +
           ", 's', 0);\n";
    for (int k = 0; k < keys; ++k) {
      std::string key;
      for (int u = 0; u < 5; ++u) key += unit();
      if (rng() % 2 == 0) {
        key += "|";
        for (int u = 0; u < 1 + static_cast<int>(rng() % 7); ++u) key += unit();
      }
      sql +=
          "INSERT INTO Pattern (Id, VinSchemaId, Keys, ElementId, AttributeId, CreatedOn) "
          "VALUES (" +
          std::to_string(1000 + s * keys + k) + ", " + std::to_string(100 + s) + ", '" + key +
          "', 28, 'x', NULL);\n";
    }
  }
  int link = 1;
  for (int w = 0; w < wmis; ++w) {
    const std::string code = std::string("1") + pick(alphabet) + pick(alphabet);
    sql +=
        "INSERT INTO Wmi (Id, Wmi, ManufacturerId, MakeId, VehicleTypeId, TruckTypeId, "
        "PublicAvailabilityDate, CreatedOn) VALUES (" +
        std::to_string(w + 1) + ", '" + code + "', 1, 1, 2, NULL, '2015-01-01 00:00:00', NULL);\n";
    for (int l = 2 + static_cast<int>(rng() % 2); l > 0; --l) {
      const int from = 1995 + static_cast<int>(rng() % 25);
      const std::string to = rng() % 3 == 0 ? "NULL" : std::to_string(from + rng() % 8);
      sql += "INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES (" +
             std::to_string(link++) + ", " + std::to_string(w + 1) + ", " +
             std::to_string(100 + rng() % schemas) + ", " + std::to_string(from) + ", " + to +
             ");\n";
    }
  }
  return sql;
}

}  // namespace kestrano::testing
