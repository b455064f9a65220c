// Which file a name or a descriptor leads to, whatever its names: the device
// and inode numbers, and the file's birth time where the file system keeps
// one. Two live files never share device and inode; the birth time tells a
// file that was deleted from a later one given its freed inode number.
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
  bool born_known = false;  // the file system keeps birth times
  int64_t born_sec = 0;
  uint32_t born_nsec = 0;

  // The same file: the same numbers, and the same birth time when both know
  // theirs.
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode &&
           (!a.born_known || !b.born_known ||
            (a.born_sec == b.born_sec && a.born_nsec == b.born_nsec));
  }
};

inline FileIdentity identity_of(const struct statx& st) {
  FileIdentity id;
  id.device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  id.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    id.born_known = true;
    id.born_sec = st.stx_btime.tv_sec;
    id.born_nsec = st.stx_btime.tv_nsec;
  }
  return id;
}

// statx of `name` in the directory `dir` (AT_FDCWD, or a handle; an empty
// name with AT_EMPTY_PATH in `flags` is the handle itself), asking for the
// type, the size and the identity. 0, or -1 with errno set.
inline int stat_file(int dir, const char* name, int flags, struct statx& out) {
  return ::statx(dir, name, flags, STATX_BASIC_STATS | STATX_BTIME, &out);
}

}  // namespace kestrano
