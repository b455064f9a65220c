// The fixed texts and attribute sets of the decode verdict: body classes that
// warn (glider, off-road, incomplete), the incomplete vehicle type, and the
// sentences of the Additional Error Text and the Error Text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kestrano {

// Error Text and every stage of the Additional Error Text keep at most this
// many characters.
inline constexpr size_t ERROR_TEXT_LIMIT = 500;

// Body Class (element 5) attribute ids, as stored.
inline constexpr std::string_view GLIDER_BODY_CLASS = "64";
inline constexpr std::array<std::string_view, 10> OFF_ROAD_BODY_CLASSES = {
    "69", "84", "86", "88", "97", "105", "113", "124", "126", "127"};
inline constexpr std::array<std::string_view, 16> INCOMPLETE_BODY_CLASSES = {
    "62", "63", "64", "65", "67", "70",  "71",  "72",
    "74", "75", "76", "77", "78", "107", "112", "116"};
// Vehicle Type (element 39) attribute of "Incomplete Vehicle".
inline constexpr std::string_view INCOMPLETE_VEHICLE_TYPE = "10";

inline constexpr std::string_view POSSIBLE_VALUES_NOTE_SINGLE =
    "In the Possible values section, the Numeric value before the : indicates the position in "
    "error and the values after the : indicate the possible values that are allowed in this "
    "position.";
inline constexpr std::string_view POSSIBLE_VALUES_NOTE_MULTI =
    "The error positions are indicated by ! in Suggested VIN. In the Possible values section, "
    "each pair of parenthesis indicate information about each error position in VIN . The "
    "Numeric value before the : indicates the position in error and the values after the : "
    "indicate the possible values that are allowed in this position";

// Stage sentences; each follows the text so far ("prior").
inline constexpr std::string_view UNUSED_POSITIONS_STAGE = " Unused position(s): ";
inline constexpr std::string_view INVALID_CHARACTERS_STAGE = " Invalid character(s): ";
inline constexpr std::string_view STAGE_END = ". ";
inline constexpr std::string_view INCOMPLETE_VEHICLE_STAGE =
    " Incomplete Vehicle Warning - Please be advised that the vehicle may have been altered and "
    "may not be an accurate representation of the vehicle in its current condition. ";
inline constexpr std::string_view UNCERTAIN_MODEL_YEAR_STAGE =
    " The Model Year decoded for this VIN may be incorrect. If you know the Model year, please "
    "enter it and decode again to get more accurate information. ";

inline constexpr std::string_view OFF_ROAD_CHECK_DIGIT_NOTE =
    " NOTE: Disregard if this is an off-road vehicle PIN, as check digit calculation may not be "
    "accurate.";
inline constexpr std::string_view CHECK_DIGIT_EXCEPTION_NOTE =
    " NOTE: Check Digit Exception - The check digit was given an exception based on data from "
    "the OEM indicating an error on production.";

static_assert(POSSIBLE_VALUES_NOTE_SINGLE.size() == 185);
static_assert(POSSIBLE_VALUES_NOTE_MULTI.size() == 322);
static_assert(OFF_ROAD_CHECK_DIGIT_NOTE.size() == 100);
static_assert(CHECK_DIGIT_EXCEPTION_NOTE.size() == 131);

}  // namespace kestrano
