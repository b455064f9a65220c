// What a Parquet path source reads, recorded when decode_stream opens it, so
// that to_parquet can refuse a destination that would overwrite it
// (destination_check.h): the file the stream holds open, and the names of the
// files it has yet to open.
//
// Files are known by identity (base/file_identity.h), device and inode,
// under any name. The open file is watched, not held: while the stream holds
// it, a check asks its descriptor which file it is now. A file held open
// keeps its inode number, and nothing else that changes about it makes it
// another file (an overlay file system copies a file up to its upper layer
// when it is first changed, with a new birth time). Once the stream no longer
// holds it (the stream has been consumed), its number says nothing: deleted,
// the file gives it up to whatever file is created next. What its path gives
// now then stands for it, as for the later files, which are opened by name
// when their turn comes: what those names give at the time of a check is
// what counts; what they gave when the source was opened does not. A
// directory source is known by the handle of the directory that was listed
// (the one its files are opened in).
//
// Threads: immutable once recorded; shared by the stream and read from any
// thread (watching the open file takes a reference that keeps it open for the
// length of a look). Lifetime: holds the directory handle (one descriptor,
// the same that anchors the reader's later files); a file source holds none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataset/source_path.h"
#include "parquet/file_reader.h"

namespace kestrano {

struct SourceFootprint {
  // The source path as the caller wrote it, for messages.
  std::string shown;
  // A directory source: the directory that was listed. Null for a file
  // source.
  std::shared_ptr<const DirHandle> directory;
  // The file open when the source was opened, held by the stream's reader
  // until it moves past it or is released.
  std::weak_ptr<const parquet::RandomAccessFile> open_file;
  // Its path, looked up when the stream no longer holds it: an entry of
  // `directory`, or a file source's path as the caller wrote it, from the
  // current directory at the time (no handle is kept for it).
  SourcePath first;
  // The files not opened yet, looked up by name in `directory` when read.
  std::vector<SourcePath> unopened;
};

// The record of a source once its first file, `open_file`, is open from
// the path `first`: `unopened` are the files still to read (in reading
// order, anchored in the directory listed), `directory` the handle of the
// directory listed (null for a file source).
SourceFootprint record_source_footprint(
    std::string shown, std::shared_ptr<const DirHandle> directory, SourcePath first,
    const std::shared_ptr<const parquet::RandomAccessFile>& open_file,
    std::vector<SourcePath> unopened);

}  // namespace kestrano
