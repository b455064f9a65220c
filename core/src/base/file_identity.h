// Which file a name or a descriptor leads to, whatever its names: the device
// and inode numbers. Two live files never share them, and a file held open
// keeps its inode number, which no other file can take while it is held; a
// number read from a file that has been deleted since may be another file's
// now.
//
// Threads: plain values and system calls; any thread. Failure: stat_file
// returns the system call's result (errno set on failure).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace kestrano {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity identity_of(const struct statx& st) {
  FileIdentity id;
  id.device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  id.inode = st.stx_ino;
  return id;
}

// statx of `name` in the directory `dir` (AT_FDCWD, or a handle; an empty
// name with AT_EMPTY_PATH in `flags` is the handle itself), asking for the
// type, the size and the identity. 0, or -1 with errno set.
inline int stat_file(int dir, const char* name, int flags, struct statx& out) {
  return ::statx(dir, name, flags, STATX_BASIC_STATS, &out);
}

}  // namespace kestrano
