// Mapping dataset errors to the Arrow errors of C streams and back.
#include "dataset/dataset_error.h"

namespace kestrano {

// Only Invalid becomes invalid-argument; every other kind becomes compute, which from_arrow_error
// maps straight back to Io.
arrow::Error to_arrow_error(const DatasetError& error) {
  return error.kind == DatasetErrorKind::Invalid ? arrow::Error::invalid(error.message)
                                                 : arrow::Error::compute(error.message);
}

DatasetError from_arrow_error(const arrow::Error& error) {
  switch (error.kind) {
    case arrow::ErrorKind::InvalidArgument: return DatasetError::invalid(error.message);
    // A compute error is how an Io error crossed a stream, so the message is kept without a
    // prefix.
    case arrow::ErrorKind::Compute: return DatasetError::io(error.message);
    // Any other kind did not come from to_arrow_error, so its kind or code is kept in the text.
    default: return DatasetError::io(display_arrow_error(error));
  }
}

std::string display_arrow_error(const arrow::Error& error) {
  switch (error.kind) {
    case arrow::ErrorKind::InvalidArgument: return "invalid argument: " + error.message;
    case arrow::ErrorKind::Compute: return "compute error: " + error.message;
    case arrow::ErrorKind::Io: return "I/O error: " + error.message;
    case arrow::ErrorKind::External: break;
  }
  // External errors fall through to here and show their numeric code.
  return "stream error " + std::to_string(error.code) + ": " + error.message;
}

}  // namespace kestrano
