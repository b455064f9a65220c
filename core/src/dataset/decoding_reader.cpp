// Arrow-object sources: column resolution and the decoding reader.
#include "dataset/decoding_reader.h"

#include "base/interrupt.h"
#include "base/panic.h"
#include "dataset/column_names.h"
#include "dataset/decode_record_batch.h"
#include "dataset/panic_message.h"
#include "db/db.h"

namespace kestrano {

DatasetResult<BatchDecoder> resolve_stream_columns(const arrow::Schema& input,
                                                   const StreamOptions& options) {
  const Db& db = ensure_real_artifact();
  // A string alternative is the projection's own refusal and becomes Invalid before any input
  // column is looked at.
  auto projection = resolve_projection(db, options.columns);
  if (const auto* message = std::get_if<std::string>(&projection)) {
    return DatasetError::invalid(*message);
  }
  auto vin = find_vin_column_by_name(input, options.vin_column);
  if (!vin.ok()) return vin.take_error();
  // The lookup can fail outright, with its error passed on, or succeed with no column found, which
  // is refused here.
  if (!*vin) {
    return DatasetError::invalid(
        "could not autodetect a VIN-like column \xe2\x80\x94 pass the column name explicitly");
  }
  auto year = find_year_column_by_name(input, options.year_column);
  if (!year.ok()) return year.take_error();
  // The std::get cannot throw, because the string alternative already returned above; the year
  // stays optional while the VIN is unwrapped.
  return build_output_schema(input, **vin, *year,
                             std::move(std::get<std::vector<ProjectedColumn>>(projection)),
                             options.column_naming);
}

arrow::Result<std::optional<arrow::RecordBatch>> DecodingReader::next() {
  using Out = std::optional<arrow::RecordBatch>;
  try {
    auto batch = inner_->next();
    if (!batch.ok()) return batch.take_error();
    // At the end of the input, no decode is attempted.
    if (!batch->has_value()) return Out();
    auto decoded = decode_record_batch(decoder_, (*batch)->columns);
    if (!decoded.ok()) return to_arrow_error(decoded.error());
    return Out(std::move(*decoded));
  } catch (const Interrupted&) {
    throw;  // the caller stopped the work: not a failure of the decode
  } catch (...) {
    // A foreign exception, such as the forced unwind of pthread_exit, must keep unwinding, since
    // swallowing it would abort the process.
    if (caught_foreign_exception()) throw;
    // Every other exception, Panic included, becomes a compute error carrying its message.
    return arrow::Error::compute("panic while decoding: " +
                                 panic_message(std::current_exception()));
  }
}

}  // namespace kestrano
