// Expanding a Parquet path source into its files: a regular file is itself;
// a directory gives its entries whose names have the extension exactly
// "parquet" (by name alone, not recursively), sorted by their bytes. The file
// system is asked for each name through its directory handle (the source's
// anchor, or for the entries the handle of the directory that was listed);
// messages show the paths as the caller wrote them.
#pragma once

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset_error.h"
#include "dataset/source_path.h"

namespace kestrano {

// The text after the last dot of a file name, when that dot is not the
// name's first character.
std::optional<std::string_view> file_extension(std::string_view name);

// `dir` joined with `name` ("dir/name"; no second slash after a trailing one).
std::string join_path(std::string_view dir, std::string_view name);

// The next entry of an open listing of `dir` whose name has the extension
// "parquet", anchored by `listed`, the handle of the directory being listed
// (source_entry); none at the end of the listing or on an error while
// reading it.
std::optional<SourcePath> next_parquet_entry(DIR* listing, const SourcePath& dir,
                                             const std::shared_ptr<const DirHandle>& listed);

// A path source expanded: its files in reading order and, for a directory,
// the handle of the directory that was listed, which its files are opened in.
struct ExpandedSource {
  std::vector<SourcePath> files;
  std::shared_ptr<const DirHandle> directory;  // null for a file source
};

// The files of a path source, or the error: "{}: {}" when a directory cannot
// be listed (Io), "{} contains no .parquet files" (Invalid), "{}: not found"
// for anything else that is not a file (Io), each with the path as shown.
DatasetResult<ExpandedSource> expand_parquet_path(const SourcePath& path);

}  // namespace kestrano
