// Finding the VIN and caller-year columns of an input schema by name: the
// caller's exact name, or else the conventional names compared ASCII
// case-insensitively; and the name lists that resolution messages show.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/types.h"
#include "dataset/dataset_error.h"

namespace kestrano {

// The conventional caller-year names, tried in this order.
inline constexpr std::string_view YEAR_COLUMN_CANDIDATES[] = {"year", "model_year", "model_yr_num",
                                                              "veh_mfg_yr", "sf_model_year"};
// The name looked for when no VIN column is given.
inline constexpr std::string_view DEFAULT_VIN_COLUMN = "vin";

// A requested name: the first field with exactly that name, else "no column
// named ...". No name: the one field named "vin" in any case, none, or an
// ambiguity error naming every match. Errors are Invalid.
DatasetResult<std::optional<size_t>> find_vin_column_by_name(
    const arrow::Schema& schema, const std::optional<std::string>& requested);

// As above for the caller year; without a name the matches of all candidate
// names are gathered (candidate by candidate, each in schema order), so two
// different candidates present at once are ambiguous too.
DatasetResult<std::optional<size_t>> find_year_column_by_name(
    const arrow::Schema& schema, const std::optional<std::string>& requested);

// The names of the fields at `indices`, in that order, joined by ", ".
std::string join_field_names(const arrow::Schema& schema, const std::vector<size_t>& indices);
// Owned copies of those names.
std::vector<std::string> field_names_at(const arrow::Schema& schema,
                                        const std::vector<size_t>& indices);

// The passthrough fields of an output schema (all fields before the
// decoded_model_year field and the `projection_len` projected ones), joined
// by ", ".
std::string passthrough_names(const std::vector<arrow::FieldPtr>& fields, size_t projection_len);

}  // namespace kestrano
