// Whether writing a file at a destination would overwrite the data a Parquet
// path source reads: the destination is the source file (under any name: a
// relative spelling, a link, another hard link), or, for a directory source,
// the destination lies in that directory or anywhere below it, or is another
// hard link of one of its files.
//
// Files are compared by device and inode, never by name. The source is looked
// up through its directory handle (following links), or is the file or
// directory a pinned source holds (source_path.h); the destination is
// looked up from the current directory, as creating it will be: its parent
// directory is opened, its final name looked up there, and a link in that
// place followed to where the file would really be written. A directory's
// ancestors are walked through ".." handles up to the root. No absolute path
// is ever built, so a current directory that was removed or lies deeper than
// the system's path limit works like any other.
//
// Threads: reads the file system only; any thread. Failure: none; what cannot
// be looked up (the source, the destination's parent, a link loop) answers
// None, and the write then reports its own error.
#pragma once

#include <cstdint>
#include <string>

#include "dataset/source_path.h"

namespace kestrano {

enum class DestinationClash : uint8_t {
  None,
  SourceFile,             // the destination is a file the source reads
  InsideSourceDirectory,  // the destination is in the source directory or below it
};

DestinationClash destination_clash(const SourcePath& source, const std::string& dst);

}  // namespace kestrano
