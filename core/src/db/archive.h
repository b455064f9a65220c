// The byte layout of the vehicle archive: the 64-byte artifact header, the
// fixed-width little-endian row types read in place, the null markers, the
// root table slots and the static list of lookup-table names.
//
// Every row type here mirrors the archive bytes exactly (sizes and offsets are
// checked below), so a table is just a span of rows at an aligned address.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrano {

static_assert(std::endian::native == std::endian::little,
              "the archive is read in place and is little-endian");

using StrId = uint32_t;

inline constexpr int32_t NULL_I32 = INT32_MIN;
inline constexpr int64_t NULL_TIME = INT64_MIN;

inline constexpr char ARTIFACT_MAGIC[8] = {'K', 'E', 'S', 'T', 'R', 'A', 'N', 'O'};
inline constexpr uint16_t ARTIFACT_FORMAT = 1;
inline constexpr size_t ARTIFACT_HEADER_SIZE = 64;
inline constexpr size_t ROOT_SLOTS = 21;
inline constexpr size_t ROOT_SIZE = ROOT_SLOTS * 8;

// Root table slots, in slot order.
enum class Slot : uint32_t {
  StringPool = 0,
  StringOffsets = 1,
  Wmi = 2,
  WmiSchema = 3,
  VinSchema = 4,
  Pattern = 5,
  Element = 6,
  MakeModel = 7,
  WmiMake = 8,
  EngineModel = 9,
  EngineModelPattern = 10,
  DefaultValue = 11,
  CheckDigitException = 12,
  Conversion = 13,
  LookupValue = 14,
  CoverVin = 15,
  SpecSchema = 16,
  SpecSchemaPattern = 17,
  SpecPattern = 18,
  SpecSchemaModel = 19,
  SpecSchemaYear = 20,
};

struct TableRef {
  int32_t offset;  // relative to this TableRef's own address
  uint32_t count;  // bytes (slot 0), u32 entries (slot 1), rows otherwise
};

struct WmiRow {
  int32_t id;
  StrId code;
  int32_t manufacturer_id;
  int32_t make_id;
  int32_t vehicle_type_id;
  int32_t truck_type_id;
  int64_t public_availability_date;
  int64_t created_on;
};

struct WmiSchemaRow {
  int32_t id;
  int32_t wmi_id;
  int32_t vin_schema_id;
  int32_t year_from;
  int32_t year_to;
};

struct VinSchemaRow {
  int32_t id;
  uint8_t excluded;
  uint8_t pad[3];
};

struct PatternRow {
  int32_t id;
  int32_t vin_schema_id;
  StrId keys;
  StrId regex;
  int32_t element_id;
  StrId attribute_id;
  int64_t created_on;
  uint8_t specificity;
  uint8_t has_class;
  uint8_t pad[6];
};

struct ElementRow {
  int32_t id;
  StrId name;
  StrId code;
  uint8_t is_private;
  uint8_t pad1[3];
  StrId group_name;
  StrId data_type;
  StrId decode;
  uint8_t decodable;
  uint8_t pad2[3];
  int32_t weight;
};

struct MakeModelRow {
  int32_t make_id;
  int32_t model_id;
};

struct WmiMakeRow {
  int32_t wmi_id;
  int32_t make_id;
};

struct EngineModelRow {
  int32_t id;
  StrId name;
};

struct EngineModelPatternRow {
  int32_t id;
  int32_t engine_model_id;
  int32_t element_id;
  StrId attribute_id;
  int64_t created_on;
};

struct DefaultValueRow {
  int32_t id;
  int32_t element_id;
  int32_t vehicle_type_id;
  StrId value;
  uint8_t active;
  uint8_t pad[7];
  int64_t created_on;
};

struct CheckDigitExceptionRow {
  StrId vin;
  uint8_t active;
  uint8_t pad[3];
};

struct ConversionRow {
  int32_t id;
  int32_t from_element_id;
  int32_t to_element_id;
  StrId formula;
};

struct LookupValueRow {
  uint16_t table;
  uint16_t pad;
  int32_t id;
  StrId name;
};

// An entry of the cover VIN list: the text inline (up to 8 bytes, 0xFF
// padded) or a length word and a relative offset to bytes stored elsewhere.
struct PackedString {
  uint8_t bytes[8];
};

struct SpecSchemaRow {
  int32_t id;
  int32_t make_id;
  int32_t vehicle_type_id;
  uint8_t excluded;
  uint8_t pad[3];
};

struct SpecSchemaPatternRow {
  int32_t id;
  int32_t spec_schema_id;
};

struct SpecPatternRow {
  int32_t id;
  int32_t spec_schema_pattern_id;
  uint8_t is_key;
  uint8_t pad1[3];
  int32_t element_id;
  StrId attribute_id;
  uint32_t pad2;
  int64_t created_on;
};

struct SpecSchemaModelRow {
  int32_t spec_schema_id;
  int32_t model_id;
};

struct SpecSchemaYearRow {
  int32_t spec_schema_id;
  int32_t year;
};

static_assert(sizeof(TableRef) == 8);
static_assert(sizeof(WmiRow) == 40 && alignof(WmiRow) == 8);
static_assert(sizeof(WmiSchemaRow) == 20);
static_assert(sizeof(VinSchemaRow) == 8);
static_assert(sizeof(PatternRow) == 40 && offsetof(PatternRow, specificity) == 32);
static_assert(sizeof(ElementRow) == 36 && offsetof(ElementRow, weight) == 32);
static_assert(sizeof(MakeModelRow) == 8 && sizeof(WmiMakeRow) == 8 && sizeof(EngineModelRow) == 8);
static_assert(sizeof(EngineModelPatternRow) == 24 &&
              offsetof(EngineModelPatternRow, created_on) == 16);
static_assert(sizeof(DefaultValueRow) == 32 && offsetof(DefaultValueRow, created_on) == 24);
static_assert(sizeof(CheckDigitExceptionRow) == 8);
static_assert(sizeof(ConversionRow) == 16);
static_assert(sizeof(LookupValueRow) == 12);
static_assert(sizeof(PackedString) == 8);
static_assert(sizeof(SpecSchemaRow) == 16);
static_assert(sizeof(SpecSchemaPatternRow) == 8);
static_assert(sizeof(SpecPatternRow) == 32 && offsetof(SpecPatternRow, created_on) == 24);
static_assert(sizeof(SpecSchemaModelRow) == 8 && sizeof(SpecSchemaYearRow) == 8);

// The lookup tables; a table's number is its position in this list.
inline constexpr size_t LOOKUP_TABLE_COUNT = 72;
// clang-format off
inline constexpr std::array<std::string_view, LOOKUP_TABLE_COUNT> LOOKUP_TABLE_NAMES = {
    "batterytype", "bedtype", "bodycab", "bodystyle", "destinationmarket", "drivetype",
    "entertainmentsystem", "fueltype", "grossvehicleweightrating", "make", "manufacturer",
    "model", "steering", "transmission", "vehicletype", "brakesystem", "airbaglocations",
    "wheelbasetype", "valvetraindesign", "engineconfiguration", "airbaglocfront",
    "fueldeliverytype", "airbaglocknee", "evdriveunit", "country", "pretensioner",
    "seatbeltsall", "adaptivecruisecontrol", "abs", "autobrake", "blindspotmonitoring", "ecs",
    "tractioncontrol", "forwardcollisionwarning", "lanedeparturewarning", "lanekeepsystem",
    "rearvisibilitycamera", "parkassist", "trailertype", "trailerbodytype", "coolingtype",
    "electrificationlevel", "chargerlevel", "turbo", "errorcode", "axleconfiguration",
    "busfloorconfigtype", "bustype", "custommotorcycletype", "motorcyclesuspensiontype",
    "motorcyclechassistype", "tpms", "dynamicbrakesupport", "pedestrianautomaticemergencybraking",
    "autoreversesystem", "automaticpedestrainalertingsound", "can_aacn", "edr", "keylessignition",
    "daytimerunninglight", "lowerbeamheadlamplightsource", "semiautomaticheadlampbeamswitching",
    "adaptivedrivingbeam", "rearcrosstrafficalert", "rearautomaticemergencybraking",
    "blindspotintervention", "lanecenteringassistance", "nonlanduse", "fueltanktype",
    "fueltankmaterial", "combinedbrakingsystem", "wheeliemitigation",
};
// clang-format on

// The number of a lookup table: the position of the first entry of
// LOOKUP_TABLE_NAMES equal byte for byte to `name`, or none.
constexpr std::optional<uint16_t> lookup_table_number(std::string_view name) {
  for (size_t i = 0; i < LOOKUP_TABLE_NAMES.size(); ++i) {
    if (LOOKUP_TABLE_NAMES[i] == name) return static_cast<uint16_t>(i);
  }
  return std::nullopt;
}

// Decodes a PackedString entry: the start and length of its bytes.
struct PackedText {
  const uint8_t* start;
  size_t length;
};
PackedText unpack_string(const PackedString* entry);

}  // namespace kestrano
