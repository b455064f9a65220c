// Whether a destination would overwrite the data of a Parquet path source.
#include "dataset/destination_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "dataset/parquet_paths.h"

namespace kestrano {

namespace {

// Owns a descriptor; -1 holds none.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A directory opened only to look names up in.
constexpr int LOOKUP = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Links followed at the destination before giving up (the system's own
// limit: creating through more fails with ELOOP).
constexpr int MAX_LINKS = 40;

// One file, whatever its names: two names of it have the same.
struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

Identity identity(const struct stat& st) { return Identity{st.st_dev, st.st_ino}; }

// A path's directory part ("." when it has none, "/" for a name at the root)
// and its final name ("." for the root itself); trailing slashes do not count.
std::pair<std::string, std::string> split_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  const std::string_view name = slash + 1 == path.size() ? "." : path.substr(slash + 1);
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(name)};
}

// The target of the link `name` in `dir`.
std::optional<std::string> read_link(int dir, const std::string& name) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // it may have been cut: read it again
  }
}

// Where creating `dst` from the current directory puts the file: the
// directory it is (or would be) in, its name there, and the file itself when
// it exists. A link in that place is followed, as creating the file would.
struct Destination {
  Fd dir;
  std::string name;
  std::optional<struct stat> existing;
};

std::optional<Destination> locate_destination(const std::string& dst) {
  if (dst.empty() || dst.find('\0') != std::string::npos) return std::nullopt;
  auto [parent, name] = split_path(dst);
  Destination d{Fd(::open(parent.c_str(), LOOKUP)), std::move(name), std::nullopt};
  for (int links = 0;; ++links) {
    if (!d.dir.ok()) return std::nullopt;
    struct stat st;
    if (::fstatat(d.dir.get(), d.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::nullopt;
      return std::optional<Destination>(std::move(d));  // to be created there
    }
    if (!S_ISLNK(st.st_mode)) {
      d.existing = st;
      return std::optional<Destination>(std::move(d));
    }
    if (links == MAX_LINKS) return std::nullopt;
    const auto target = read_link(d.dir.get(), d.name);
    if (!target || target->empty()) return std::nullopt;
    // A relative target is relative to the link's directory; openat ignores
    // the directory for an absolute one.
    auto [up, base] = split_path(*target);
    d.dir = Fd(::openat(d.dir.get(), up.c_str(), LOOKUP));
    d.name = std::move(base);
  }
}

// Whether the directory open as `start` is the directory `target` or lies
// anywhere below it: its parents are walked through ".." up to the root,
// whose parent is itself.
bool at_or_below(int start, Identity target) {
  struct stat st;
  if (::fstat(start, &st) != 0) return false;
  Fd held;
  int fd = start;
  while (true) {
    const Identity here = identity(st);
    if (here == target) return true;
    Fd up(::openat(fd, "..", LOOKUP));
    if (!up.ok() || ::fstat(up.get(), &st) != 0) return false;
    if (identity(st) == here) return false;
    held = std::move(up);
    fd = held.get();
  }
}

// Whether `file` is one of the files the source directory `dir` reads.
bool is_a_file_of(const SourcePath& dir, Identity file) {
  auto files = expand_parquet_path(dir);
  if (!files.ok()) return false;
  for (const SourcePath& f : *files) {
    struct stat st;
    if (::fstatat(f.at(), f.name.c_str(), &st, 0) == 0 && identity(st) == file) return true;
  }
  return false;
}

}  // namespace

DestinationClash destination_clash(const SourcePath& source, const std::string& dst) {
  struct stat src;
  // An empty name is a pinned file, the handle itself.
  const int flags = source.name.empty() ? AT_EMPTY_PATH : 0;
  if (source.name.find('\0') != std::string::npos ||
      ::fstatat(source.at(), source.name.c_str(), &src, flags) != 0) {
    return DestinationClash::None;
  }
  const auto dest = locate_destination(dst);
  if (!dest) return DestinationClash::None;
  const bool dest_is_dir = dest->existing && S_ISDIR(dest->existing->st_mode);
  if (!S_ISDIR(src.st_mode)) {
    const bool same = dest->existing && identity(*dest->existing) == identity(src);
    return same ? DestinationClash::SourceFile : DestinationClash::None;
  }
  // An existing directory is itself the place to start from (its name may
  // be "..", which is no child of the directory it is looked up in).
  Fd self;
  if (dest_is_dir) {
    self = Fd(::openat(dest->dir.get(), dest->name.c_str(), LOOKUP));
    if (!self.ok()) return DestinationClash::None;
  }
  if (at_or_below(dest_is_dir ? self.get() : dest->dir.get(), identity(src))) {
    return DestinationClash::InsideSourceDirectory;
  }
  if (dest->existing && !dest_is_dir && is_a_file_of(source, identity(*dest->existing))) {
    return DestinationClash::SourceFile;
  }
  return DestinationClash::None;
}

}  // namespace kestrano
