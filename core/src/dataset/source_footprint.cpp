// The record of what a Parquet path source reads.
#include "dataset/source_footprint.h"

#include <utility>

namespace kestrano {

SourceFootprint record_source_footprint(std::string shown,
                                        std::shared_ptr<const DirHandle> directory,
                                        FileIdentity opened, std::vector<SourcePath> unopened) {
  SourceFootprint out;
  out.shown = std::move(shown);
  out.directory = std::move(directory);
  out.files.push_back(opened);
  for (const SourcePath& file : unopened) {
    struct statx st;
    if (file.name.find('\0') == std::string::npos &&
        stat_file(file.at(), file.name.c_str(), 0, st) == 0) {
      out.files.push_back(identity_of(st));
    }
  }
  out.unopened = std::move(unopened);
  return out;
}

}  // namespace kestrano
