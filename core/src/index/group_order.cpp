// Group ranks (see group_order.h).
#include "index/group_order.h"

#include <array>

namespace kestrano {
namespace {

// Rank = position in this list; names are compared exactly as stored, so an
// archive that spelled a group differently (say without the blanks around
// "/") would rank that group 99, after every listed one.
constexpr std::array<std::string_view, 27> GROUPS = {
    "",
    "General",
    "Exterior / Body",
    "Exterior / Dimension",
    "Exterior / Truck",
    "Exterior / Trailer",
    "Exterior / Wheel tire",
    "Exterior / Motorcycle",
    "Exterior / Bus",
    "Interior",
    "Interior / Seat",
    "Mechanical / Transmission",
    "Mechanical / Drivetrain",
    "Mechanical / Brake",
    "Mechanical / Battery",
    "Mechanical / Battery / Charger",
    "Engine",
    "Passive Safety System",
    "Passive Safety System / Air Bag Location",
    "Active Safety System",
    "Active Safety System / Maintaining Safe Distance",
    "Active Safety System / Forward Collision Prevention",
    "Active Safety System / Lane and Side Assist",
    "Active Safety System / Backing Up and Parking",
    "Active Safety System / 911 Notification",
    "Active Safety System / Lighting Technologies",
    "Internal",
};

}  // namespace

uint32_t group_order(std::string_view group_name) {
  for (size_t i = 0; i < GROUPS.size(); ++i) {
    if (GROUPS[i] == group_name) return static_cast<uint32_t>(i);
  }
  return UNLISTED_GROUP_RANK;
}

}  // namespace kestrano
