// Whether to_parquet may write a destination, given what a Parquet path
// source reads (source_footprint.h): never a file the stream reads, under any
// of its names, and never a path in or below the source directory.
//
// Two checks, both before anything is truncated:
// - check_destination, before the stream is taken. For a directory source,
//   where the destination would be written (its parent directory opened from
//   the current directory, its final name looked up there and a link in that
//   place followed, as creating it does) is walked up through ".." handles
//   to the root and compared with the source directory. Then the file the
//   destination names now, if any (links followed by the system, as opening
//   it does, magic links such as /proc/self/fd/N included), is compared with
//   the files the stream reads: the file it holds open, as its descriptor
//   gives it now (once it no longer holds it, as its path gives it now), and
//   the files it has yet to open, as their names give them now
//   (source_footprint.h).
// - check_destination_file, on the descriptor the write will use, opened
//   without truncating (write_parquet.h): the last word, which no change of
//   names after the first check gets around.
// Files are compared by device and inode, never by name. No absolute path is
// ever built, so a current directory that was removed or lies deeper than
// the system's path limit works like any other.
//
// Fail closed: a check that cannot settle refuses (no descriptor left, a
// directory above where the destination would be written that cannot be
// searched, any failure), except where finding that place fails as creating
// the file fails too (a directory on its way missing, not a directory or not
// searchable, a name too long, a link loop): the write then reports that
// error itself, touching nothing. Refusals, `dst` as the caller passed it
// and the source path as written:
//   Invalid "destination {dst} is inside the source directory {src} — write it elsewhere"
//   Invalid "destination {dst} is the source being decoded — write it elsewhere"
//   Io "destination {dst}: cannot check whether it lies inside the source
//       directory {src}: {why} — write it elsewhere"
//   Io "destination {dst}: cannot check whether it is the source being
//       decoded: {why} — write it elsewhere"
//
// Threads: reads the file system only; any thread. Descriptors: at most
// four of its own at a time, all closed before it returns.
#pragma once

#include <optional>
#include <string>

#include "dataset/dataset_error.h"
#include "dataset/source_footprint.h"

namespace kestrano {

// The refusal of `dst`, or none when it may be written as far as can be
// seen before opening it. A name with a NUL byte is left to the write, which
// refuses it without opening anything.
std::optional<DatasetError> check_destination(const SourceFootprint& source,
                                              const std::string& dst);

// The refusal of the file the write opened for `dst` (`opened` from statx
// of its descriptor), or none: it is no file the stream reads, now or later.
std::optional<DatasetError> check_destination_file(const SourceFootprint& source,
                                                   const std::string& dst,
                                                   const struct statx& opened);

// The refusal of `dst` when whether it is a file the stream reads cannot be
// settled: Io "destination {dst}: cannot check whether it is the source being
// decoded: {why} — write it elsewhere".
DatasetError cannot_check_destination_file(const std::string& dst, const std::string& why);

}  // namespace kestrano
