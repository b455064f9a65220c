// The path of a Parquet path source in its two forms: as the caller wrote it,
// which every message shows, and as the file system is asked for it. The
// second is made absolute once, when the stream is opened, so that a later
// change of the current directory does not change which files the stream
// reads or which destinations to_parquet refuses.
#pragma once

#include <string>
#include <string_view>

namespace kestrano {

struct SourcePath {
  std::string shown;   // as the caller wrote it
  std::string opened;  // absolute (when the current directory could be read)
};

// `path` made absolute against the directory `cwd`: "cwd/path" for a relative
// path. An absolute path, the empty path (which names nothing) and a `cwd`
// that is not itself absolute keep `path` as it is. Nothing is resolved or
// normalised: links and "." or ".." components stay as written.
std::string absolute_against(std::string_view path, std::string_view cwd);

// The caller's path with its absolute form against the current directory;
// when the current directory cannot be read, both forms are the path as
// given.
SourcePath make_source_path(std::string path);

// An entry of a source directory: both forms joined with the entry's name.
SourcePath join_source_path(const SourcePath& dir, std::string_view name);

}  // namespace kestrano
