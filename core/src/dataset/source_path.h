// The path of a Parquet path source: the text the caller wrote, which every
// message shows, and the name the file system is asked for, relative to a
// handle of the directory that name is relative to.
//
// A relative source path is anchored by a handle of the current directory
// taken once, when the stream is opened; the name is never rebuilt into an
// absolute one. So a later change of the current directory does not change
// which files the stream reads or which destinations to_parquet refuses, and
// a current directory that was removed, or whose path is longer than the
// system's path limit, serves as well as any other. The entries of a source
// directory are anchored by a handle of that directory, taken when it is
// listed: they are opened by their bare names in the directory that was
// listed.
//
// Threads: a SourcePath is a plain value; its copies share one handle
// (reference-counted, closed with the last copy) that is only ever read, so
// they may be used from any thread. Failure: taking the handle never fails a
// call; without one the name is relative to whatever the current directory
// is at the time of use.
#pragma once

#include <fcntl.h>

#include <memory>
#include <string>
#include <string_view>

namespace kestrano {

// An open directory that names are looked up in (openat, fstatat). Owns the
// descriptor and closes it on destruction.
class DirHandle {
 public:
  explicit DirHandle(int fd) noexcept : fd_(fd) {}
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  // The current directory, opened only as a place to look names up in (which
  // works in a removed directory and at any depth); none when even that
  // fails (no descriptor left).
  static std::shared_ptr<const DirHandle> current();

  int fd() const { return fd_; }

 private:
  int fd_;
};

struct SourcePath {
  // As the caller wrote it; for an entry of a source directory, the
  // directory's path joined with the entry's name.
  std::string shown;
  // What is opened, relative to `dir`: the caller's path, or an entry's name.
  std::string name;
  // None for an absolute name (and when no handle could be taken).
  std::shared_ptr<const DirHandle> dir;

  // The directory descriptor the *at calls take for `name`.
  int at() const { return dir ? dir->fd() : AT_FDCWD; }
};

// The caller's path, anchored at the current directory when it is relative.
SourcePath make_source_path(std::string path);

// Entry `name` of the source directory `dir`, whose handle taken when it was
// listed is `listed`: shown as `dir`'s path joined with the name, opened as
// the bare name in `listed`.
SourcePath source_entry(const SourcePath& dir, std::shared_ptr<const DirHandle> listed,
                        std::string_view name);

}  // namespace kestrano
