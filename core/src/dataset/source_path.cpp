// The two forms of a source path.
#include "dataset/source_path.h"

#include <unistd.h>

#include <cstdlib>

#include "dataset/parquet_paths.h"

namespace kestrano {

std::string absolute_against(std::string_view path, std::string_view cwd) {
  if (path.empty() || path.front() == '/' || cwd.empty() || cwd.front() != '/') {
    return std::string(path);
  }
  return join_path(cwd, path);
}

SourcePath make_source_path(std::string path) {
  // glibc sizes the buffer itself; a directory that was removed, or one
  // outside the process's root, gives no name.
  char* cwd = ::getcwd(nullptr, 0);
  std::string opened = cwd == nullptr ? path : absolute_against(path, cwd);
  std::free(cwd);
  return SourcePath{std::move(path), std::move(opened)};
}

SourcePath join_source_path(const SourcePath& dir, std::string_view name) {
  return SourcePath{join_path(dir.shown, name), join_path(dir.opened, name)};
}

}  // namespace kestrano
