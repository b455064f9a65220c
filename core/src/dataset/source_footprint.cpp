// The record of what a Parquet path source reads.
#include "dataset/source_footprint.h"

#include <utility>

namespace kestrano {

SourceFootprint record_source_footprint(
    std::string shown, std::shared_ptr<const DirHandle> directory, SourcePath first,
    const std::shared_ptr<const parquet::RandomAccessFile>& open_file,
    std::vector<SourcePath> unopened) {
  SourceFootprint out;
  out.shown = std::move(shown);
  out.directory = std::move(directory);
  out.open_file = open_file;
  out.first = std::move(first);
  // A file source keeps no handle besides its open file: once that is gone,
  // its path is looked up from the current directory of the time.
  if (!out.directory) out.first.dir.reset();
  out.unopened = std::move(unopened);
  return out;
}

}  // namespace kestrano
