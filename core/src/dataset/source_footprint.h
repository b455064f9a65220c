// What a Parquet path source reads, recorded when decode_stream opens it, so
// that to_parquet can refuse a destination that would overwrite it
// (destination_check.h). The record is compared with, never a new look at the
// source's name: renaming, adding or removing files afterwards opens no hole.
//
// Files are known by identity (base/file_identity.h), under any name: the
// file being read by the identity of its open descriptor, the others by the
// identities their names had when decode_stream opened the source. A directory's
// later files are opened by name when their turn comes, so their names are
// kept too: what a name gives at the time of a check counts as well. A
// directory source is known by the handle of the directory that was listed
// (the one its files are opened in) and that directory's identity.
//
// Threads: immutable once recorded; shared by the stream and read from any
// thread. Lifetime: holds the directory handle (one descriptor, the same that
// anchors the reader's later files); a file source holds none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/file_identity.h"
#include "dataset/source_path.h"

namespace kestrano {

struct SourceFootprint {
  // The source path as the caller wrote it, for messages.
  std::string shown;
  // A directory source: the directory that was listed. Null for a file
  // source.
  std::shared_ptr<const DirHandle> directory;
  // The files the stream reads, as recorded (the open one from its
  // descriptor). A later file whose name could not be looked up when
  // recorded is missing here; its name is in `unopened`.
  std::vector<FileIdentity> files;
  // The files not opened yet, looked up by name in `directory` when read.
  std::vector<SourcePath> unopened;
};

// The record of a source once its first file is open: `opened` is that
// file's identity (from its descriptor), `unopened` the files still to read
// (in reading order, anchored in the directory listed), `directory` the
// handle of the directory listed (null for a file source). The later files'
// identities are looked up now, following links as opening them does.
SourceFootprint record_source_footprint(std::string shown,
                                        std::shared_ptr<const DirHandle> directory,
                                        FileIdentity opened, std::vector<SourcePath> unopened);

}  // namespace kestrano
