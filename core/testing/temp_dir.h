// Test support: where tests put their temporary files and directories, the
// temporary directory of whoever runs them (TMPDIR when it is set, else /tmp).
// temp_template throws std::filesystem::filesystem_error when that directory
// does not exist.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrano::testing {

// "<temporary directory>/<prefix>XXXXXX", a template for mkstemp or mkdtemp,
// which replace the Xs in place (pass its data()).
inline std::string temp_template(const std::string& prefix) {
  return (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
}

// A new directory in the temporary directory, for one test. Destroying it
// makes the directory that was current when it was made current again
// (through a handle: the test may have left the process in a directory that
// is gone by then) and removes the scratch directory with all it holds.
// Throws std::runtime_error when either directory cannot be opened or made.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) : path_(temp_template(prefix)) {
    if (::mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp " + path_);
    home_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (home_ < 0) {
      std::filesystem::remove(path_);
      throw std::runtime_error("cannot open the current directory");
    }
  }
  ~ScratchDir() {
    [[maybe_unused]] const int back = ::fchdir(home_);
    ::close(home_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int home_ = -1;
};

// The start of the file `name` looked up in the directory `dir` (openat:
// AT_FDCWD or a directory handle), or "(cannot open)" / "(cannot read)".
inline std::string read_file_at(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(cannot open)";
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n < 0 ? "(cannot read)" : std::string(buf, static_cast<size_t>(n));
}

}  // namespace kestrano::testing
