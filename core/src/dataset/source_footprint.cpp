// The record of what a Parquet path source reads.
#include "dataset/source_footprint.h"

#include <utility>

namespace kestrano {

SourceFootprint record_source_footprint(
    std::string shown, std::shared_ptr<const DirHandle> directory,
    const std::shared_ptr<const parquet::RandomAccessFile>& open_file,
    std::vector<SourcePath> unopened) {
  SourceFootprint out;
  out.shown = std::move(shown);
  out.directory = std::move(directory);
  out.open_file = open_file;
  out.opened = open_file->identity();
  out.unopened = std::move(unopened);
  return out;
}

}  // namespace kestrano
