// The path of a Parquet path source and the directory handle it is relative to.
#include "dataset/source_path.h"

#include <unistd.h>

#include "dataset/parquet_paths.h"

namespace kestrano {

DirHandle::~DirHandle() { ::close(fd_); }

std::shared_ptr<const DirHandle> DirHandle::current() {
  // O_PATH: no read permission is needed, and "." is not looked up as a
  // name, so a removed directory opens too.
  const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<const DirHandle>(fd);
}

SourcePath make_source_path(std::string path) {
  SourcePath out{path, std::move(path), nullptr};
  if (!out.name.empty() && out.name.front() != '/') out.dir = DirHandle::current();
  return out;
}

SourcePath source_entry(const SourcePath& dir, std::shared_ptr<const DirHandle> listed,
                        std::string_view name) {
  return SourcePath{join_path(dir.shown, name), std::string(name), std::move(listed)};
}

}  // namespace kestrano
