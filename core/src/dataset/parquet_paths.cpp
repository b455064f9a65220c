// Expanding a Parquet path source into its files.
#include "dataset/parquet_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::optional<SourcePath> next_parquet_entry(DIR* listing, const SourcePath& dir,
                                             const std::shared_ptr<const DirHandle>& listed) {
  while (true) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) return std::nullopt;  // the end, or an error: stop here
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (file_extension(name) == std::optional<std::string_view>("parquet")) {
      return source_entry(dir, listed, name);
    }
  }
}

DatasetResult<ExpandedSource> expand_parquet_path(const SourcePath& path) {
  struct stat st;
  // A NUL byte would cut the name short at the system call: no such path.
  const bool found = path.name.find('\0') == std::string::npos &&
                     ::fstatat(path.at(), path.name.c_str(), &st, 0) == 0;
  if (found && S_ISDIR(st.st_mode)) {
    const auto failed = [&path] {
      return DatasetError::io(path.shown + ": " + std::strerror(errno));
    };
    const int fd = ::openat(path.at(), path.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed();
    // The listing consumes one descriptor; the other stays as the entries'
    // anchor, so they are opened in the directory that was listed.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
      const DatasetError error = failed();
      ::close(fd);
      return error;
    }
    const auto listed = std::make_shared<const DirHandle>(kept);
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      const DatasetError error = failed();
      ::close(fd);
      return error;
    }
    std::vector<SourcePath> files;
    while (auto next = next_parquet_entry(listing, path, listed)) files.push_back(std::move(*next));
    ::closedir(listing);
    if (files.empty()) return DatasetError::invalid(path.shown + " contains no .parquet files");
    // One directory: byte order of the names is byte order of the paths.
    std::sort(files.begin(), files.end(),
              [](const SourcePath& a, const SourcePath& b) { return a.name < b.name; });
    return ExpandedSource{std::move(files), listed};
  }
  if (found && S_ISREG(st.st_mode)) return ExpandedSource{{path}, nullptr};
  return DatasetError::io(path.shown + ": not found");
}

}  // namespace kestrano
