// Test support for the decoder's C++ tests: SQL rows for small fixture
// archives (fixture_from_sql), with the element table the decoder needs
// (the ids with a fixed role and the six verdict elements) at hand.
#pragma once

#include <string>
#include <string_view>

namespace kestrano::test_archive {

// Wraps s in single quotes and doubles each embedded quote, the SQL string-literal escape, so
// O'Neil becomes 'O''Neil'; an empty view yields the two-character literal ''.
inline std::string quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

// An empty view becomes the bare keyword NULL instead of '', which is how the empty `published` of
// wmi and the empty `created` of pattern turn into a missing value.
inline std::string null_or(std::string_view s) { return s.empty() ? "NULL" : quoted(s); }

// A WmiRow; `published` empty for never published.
inline std::string wmi(int id, std::string_view code, int manufacturer, int vehicle_type,
                       std::string_view truck_type = "NULL",
                       std::string_view published = "2015-01-01 00:00:00",
                       std::string_view make = "NULL") {
  // truck_type and make are pasted in unquoted, so callers pass a number or the word NULL as text,
  // while code and published are quoted; CreatedOn is the same fixed literal in every row.
  return "INSERT INTO Wmi (Id, Wmi, ManufacturerId, MakeId, VehicleTypeId, TruckTypeId, "
         "PublicAvailabilityDate, CreatedOn) VALUES (" +
         std::to_string(id) + ", " + quoted(code) + ", " + std::to_string(manufacturer) + ", " +
         std::string(make) + ", " + std::to_string(vehicle_type) + ", " + std::string(truck_type) +
         ", " + null_or(published) + ", '2014-05-06 07:08:09');\n";
}

// A WmiSchemaRow and its VinSchemaRow; year_to < 0 for open-ended.
inline std::string link(int id, int wmi_id, int schema, int year_from, int year_to = -1) {
  // Any negative year_to writes NULL into YearTo, and zero or more is written as a number: link(1,
  // 2, 3, 2010) ends in "2010, NULL);".
  return "INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES (" +
         std::to_string(id) + ", " + std::to_string(wmi_id) + ", " + std::to_string(schema) + ", " +
         std::to_string(year_from) + ", " +
         (year_to < 0 ? std::string("NULL") : std::to_string(year_to)) + ");\n";
}

inline std::string schema(int id, int excluded = 0) {
  // Name is "s" followed by the id, so schema(4) is named 's4'; `excluded` goes into TobeQCed
  // exactly as given, 0 by default.
  return "INSERT INTO VinSchema (Id, Name, TobeQCed) VALUES (" + std::to_string(id) + ", 's" +
         std::to_string(id) + "', " + std::to_string(excluded) + ");\n";
}

// A PatternRow; `created` empty for none.
inline std::string pattern(int id, int schema_id, std::string_view keys, int element,
                           std::string_view attribute,
                           std::string_view created = "2016-01-01 00:00:00") {
  // keys and attribute are quoted and so may hold any text, but schema_id and element are only
  // numbers and must name rows that the fixture also inserts.
  return "INSERT INTO Pattern (Id, VinSchemaId, Keys, ElementId, AttributeId, CreatedOn) VALUES (" +
         std::to_string(id) + ", " + std::to_string(schema_id) + ", " + quoted(keys) + ", " +
         std::to_string(element) + ", " + quoted(attribute) + ", " + null_or(created) + ");\n";
}

inline std::string lookup(std::string_view table, int id, std::string_view name) {
  // The table name is pasted unquoted, so it must be a plain table name that has Id and Name
  // columns, such as VehicleType.
  return "INSERT INTO " + std::string(table) + " (Id, Name) VALUES (" + std::to_string(id) + ", " +
         quoted(name) + ");\n";
}

// The elements the decoder gives a role to, as the real archive defines them
// (group names with blanks around "/"), plus the six verdict elements.
inline std::string standard_elements() {
  // The raw-string delimiter lets the SQL hold quotes and parentheses unescaped; a NULL Decode or
  // weight is written as SQL NULL, and the six Decoding rows have a NULL GroupName.
  return R"sql(
INSERT INTO Element (Id, Name, Code, IsPrivate, GroupName, DataType, Decode, weight) VALUES
  (5,   'Body Class', 'BodyClass', 0, 'Exterior / Body', 'lookup', 'Pattern', 99),
  (9,   'Engine Number of Cylinders', 'EngineCylinders', 0, 'Engine', 'int', 'Pattern', 88),
  (14,  'Doors', 'Doors', 0, 'Exterior / Body', 'int', 'Pattern', 50),
  (18,  'Engine Model', 'EngineModel', 0, 'Engine', 'string', 'Pattern', 55),
  (26,  'Make', 'Make', 0, 'General', 'lookup', 'WMI, Pattern', 99),
  (27,  'Manufacturer Name', 'Manufacturer', 0, 'General', 'lookup', 'WMI', NULL),
  (28,  'Model', 'Model', 0, 'General', 'lookup', 'Pattern', 99),
  (29,  'Model Year', 'ModelYear', 0, 'General', 'int', 'WMI, Input', 99),
  (38,  'Trim', 'Trim', 0, 'General', 'string', 'Pattern', 61),
  (39,  'Vehicle Type', 'VehicleType', 0, 'General', 'lookup', 'WMI', 99),
  (60,  'Wheel Base Type', 'WheelBaseType', 0, 'Exterior / Dimension', 'lookup', 'Pattern', NULL),
  (114, 'Note', 'Note', 0, 'General', 'string', 'Pattern', NULL),
  (121, 'Secret', 'Secret', 1, 'Internal', 'string', 'Pattern', 40),
  (130, 'Undecodable', 'Undecodable', 0, 'General', 'string', NULL, 30),
  (142, 'Suggested VIN', 'SuggestedVIN', 0, NULL, 'string', 'Decoding', NULL),
  (143, 'Error Code', 'ErrorCode', 0, NULL, 'lookup', 'Decoding', NULL),
  (144, 'Possible Values', 'PossibleValues', 0, NULL, 'string', 'Decoding', NULL),
  (156, 'Additional Error Text', 'AdditionalErrorText', 0, NULL, 'string', 'Decoding', NULL),
  (191, 'Error Text', 'ErrorText', 0, NULL, 'string', 'Decoding', NULL),
  (196, 'Vehicle Descriptor', 'VehicleDescriptor', 0, NULL, 'string', 'Decoding', NULL);
INSERT INTO VehicleType (Id, Name) VALUES
  (1, 'Motorcycle'), (2, 'Passenger Car'), (3, 'Truck'), (7, 'Multipurpose Passenger Vehicle (MPV)'),
  (10, 'Incomplete Vehicle');
)sql";
}

}  // namespace kestrano::test_archive
