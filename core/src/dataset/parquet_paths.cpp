// Expanding a Parquet path source into its files.
#include "dataset/parquet_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrano {

std::optional<std::string_view> file_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::optional<SourcePath> next_parquet_entry(DIR* listing, const SourcePath& dir) {
  while (true) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) return std::nullopt;  // the end, or an error: stop here
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (file_extension(name) == std::optional<std::string_view>("parquet")) {
      return join_source_path(dir, name);
    }
  }
}

DatasetResult<std::vector<SourcePath>> expand_parquet_path(const SourcePath& path) {
  const std::string& opened = path.opened;
  struct stat st;
  // A NUL byte would cut the path short at the system call: no such path.
  const bool found = opened.find('\0') == std::string::npos && ::stat(opened.c_str(), &st) == 0;
  if (found && S_ISDIR(st.st_mode)) {
    DIR* listing = ::opendir(opened.c_str());
    if (listing == nullptr) return DatasetError::io(path.shown + ": " + std::strerror(errno));
    std::vector<SourcePath> files;
    while (auto next = next_parquet_entry(listing, path)) files.push_back(std::move(*next));
    ::closedir(listing);
    if (files.empty()) return DatasetError::invalid(path.shown + " contains no .parquet files");
    // One directory: byte order of the paths is byte order of the names.
    std::sort(files.begin(), files.end(),
              [](const SourcePath& a, const SourcePath& b) { return a.opened < b.opened; });
    return files;
  }
  if (found && S_ISREG(st.st_mode)) return std::vector<SourcePath>{path};
  return DatasetError::io(path.shown + ": not found");
}

}  // namespace kestrano
