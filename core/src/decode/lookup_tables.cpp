// Lookup tables of elements (see lookup_tables.h).
#include "decode/lookup_tables.h"

#include <array>
#include <utility>

#include "index/thread_indexes.h"
#include "pass/element_sources.h"

namespace kestrano {
namespace {

// Element id -> table name, complete.
// clang-format off
constexpr std::array<std::pair<uint32_t, std::string_view>, 78> ELEMENT_LOOKUP_TABLES = {{
    {2, "batterytype"}, {3, "bedtype"}, {4, "bodycab"}, {5, "bodystyle"},
    {10, "destinationmarket"}, {15, "drivetype"}, {23, "entertainmentsystem"},
    {24, "fueltype"}, {66, "fueltype"},
    {25, "grossvehicleweightrating"}, {184, "grossvehicleweightrating"},
    {185, "grossvehicleweightrating"}, {190, "grossvehicleweightrating"},
    {26, "make"}, {27, "manufacturer"}, {28, "model"}, {36, "steering"}, {37, "transmission"},
    {39, "vehicletype"}, {42, "brakesystem"},
    {55, "airbaglocations"}, {56, "airbaglocations"}, {107, "airbaglocations"},
    {60, "wheelbasetype"}, {62, "valvetraindesign"}, {64, "engineconfiguration"},
    {65, "airbaglocfront"}, {67, "fueldeliverytype"}, {69, "airbaglocknee"},
    {72, "evdriveunit"}, {75, "country"}, {78, "pretensioner"}, {79, "seatbeltsall"},
    {81, "adaptivecruisecontrol"}, {86, "abs"}, {87, "autobrake"},
    {88, "blindspotmonitoring"}, {99, "ecs"}, {100, "tractioncontrol"},
    {101, "forwardcollisionwarning"}, {102, "lanedeparturewarning"}, {103, "lanekeepsystem"},
    {104, "rearvisibilitycamera"}, {105, "parkassist"}, {116, "trailertype"},
    {117, "trailerbodytype"}, {122, "coolingtype"}, {126, "electrificationlevel"},
    {127, "chargerlevel"}, {135, "turbo"}, {143, "errorcode"}, {145, "axleconfiguration"},
    {148, "busfloorconfigtype"}, {149, "bustype"}, {151, "custommotorcycletype"},
    {152, "motorcyclesuspensiontype"}, {153, "motorcyclechassistype"}, {168, "tpms"},
    {170, "dynamicbrakesupport"}, {171, "pedestrianautomaticemergencybraking"},
    {172, "autoreversesystem"}, {173, "automaticpedestrainalertingsound"}, {174, "can_aacn"},
    {175, "edr"}, {176, "keylessignition"}, {177, "daytimerunninglight"},
    {178, "lowerbeamheadlamplightsource"}, {179, "semiautomaticheadlampbeamswitching"},
    {180, "adaptivedrivingbeam"}, {183, "rearcrosstrafficalert"},
    {192, "rearautomaticemergencybraking"}, {193, "blindspotintervention"},
    {194, "lanecenteringassistance"}, {195, "nonlanduse"}, {200, "fueltanktype"},
    {201, "fueltankmaterial"}, {202, "combinedbrakingsystem"}, {203, "wheeliemitigation"},
}};
// clang-format on

// Table numbers by element id (-1: no table), resolved by name once.
struct TableNumbers {
  // Indexed directly by element id; every id in ELEMENT_LOOKUP_TABLES is below 256, the largest
  // being 203.
  std::array<int32_t, 256> number;
};

// Runs at compile time, so lookup_table_number must be usable in a constant expression; ids that
// share a table name, such as 24 and 66, get the same number.
constexpr TableNumbers make_table_numbers() {
  TableNumbers t{};
  // Every id starts with no table; only the listed ids are overwritten.
  for (auto& n : t.number) n = -1;
  for (const auto& [id, name] : ELEMENT_LOOKUP_TABLES) {
    const auto number = lookup_table_number(name);
    // A listed name that lookup_table_number does not know leaves the id at -1, so
    // resolve_lookup_value treats it as having no table.
    t.number[id] = number ? *number : -1;
  }
  return t;
}

constexpr TableNumbers TABLE_NUMBERS = make_table_numbers();

}  // namespace

// A linear scan over the 78 pairs that returns the first match; it reads the name list directly,
// so it can name a table that TABLE_NUMBERS holds as -1.
std::optional<std::string_view> lookup_table_of_element(uint32_t element_id) {
  for (const auto& [id, name] : ELEMENT_LOOKUP_TABLES) {
    if (id == element_id) return name;
  }
  return std::nullopt;
}

// Ids of 256 and above count as having no table and get the attribute id back. Example: element 26
// with attribute "-5" parses to -5 and is looked up in the make table; an attribute such as "abc"
// fails parse_i32 and gives an empty Text.
Text resolve_lookup_value(const Db& db, uint32_t element_id, const Text& attribute_id) {
  const int32_t table = element_id < TABLE_NUMBERS.number.size() ? TABLE_NUMBERS.number[element_id]
                                                                 : -1;
  if (table < 0) return attribute_id;
  const std::optional<int32_t> id = parse_i32(attribute_id.view());
  if (!id) return Text();
  const auto name = lookup_value_name_indexed(db, static_cast<uint16_t>(table), *id);
  // The found name is borrowed, not copied, so it must stay valid for the whole process, as
  // Text::borrowed requires; a missing row gives an empty Text.
  return name ? Text::borrowed(*name) : Text();
}

}  // namespace kestrano
