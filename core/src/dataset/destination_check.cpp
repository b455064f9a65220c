// Whether a destination would overwrite the data of a Parquet path source.
#include "dataset/destination_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <variant>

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

// The failures that mean a directory on the way does not exist, so that
// nothing can be created there.
bool no_such_directory(int error) { return error == ENOENT || error == ENOTDIR; }

// Whether `error`, met while finding where `dst` would be written, is the
// destination's own: a directory on its way missing or no directory, a name
// too long, a link loop, a directory on its way that may not be searched,
// when the system's own look-up of `dst` fails the same way. Creating it
// then fails too, touching nothing, and the write reports why. (The look-up
// tells a failure of the path from one of the check's own way of following
// links: a magic link such as /proc/self/fd/N leads the system to its file,
// while the path its text names may not.)
bool fails_to_create(const std::string& dst, int error) {
  if (!no_such_directory(error) && error != ENAMETOOLONG && error != ELOOP && error != EACCES) {
    return false;
  }
  struct statx st;
  return stat_file(AT_FDCWD, dst.c_str(), 0, st) != 0 && errno == error;
}

// A path's directory part ("." when it has none, "/" for a name at the root)
// and its final name ("." for the root itself); trailing slashes do not count.
std::pair<std::string, std::string> split_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  const std::string_view name = slash + 1 == path.size() ? "." : path.substr(slash + 1);
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(name)};
}

// The target of the link `name` in `dir`, or none with errno set.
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
// directory it is (or would be) in, its name there, and what is there when
// something is. A link in that place is followed, as creating the file would.
struct Destination {
  Fd dir;
  std::string name;
  std::optional<struct statx> existing;
};

// The place, or the errno of the look-up that failed.
std::variant<Destination, int> locate_destination(const std::string& dst) {
  auto [parent, name] = split_path(dst);
  Destination d{Fd(::open(parent.c_str(), LOOKUP)), std::move(name), std::nullopt};
  for (int links = 0;; ++links) {
    if (!d.dir.ok()) return errno;
    struct statx st;
    if (stat_file(d.dir.get(), d.name.c_str(), AT_SYMLINK_NOFOLLOW, st) != 0) {
      if (errno != ENOENT) return errno;
      return d;  // to be created there
    }
    if (!S_ISLNK(st.stx_mode)) {
      d.existing = st;
      return d;
    }
    if (links == MAX_LINKS) return ELOOP;
    const auto target = read_link(d.dir.get(), d.name);
    if (!target) return errno;
    if (target->empty()) return ENOENT;
    // A relative target is relative to the link's directory; openat ignores
    // the directory for an absolute one.
    auto [up, base] = split_path(*target);
    d.dir = Fd(::openat(d.dir.get(), up.c_str(), LOOKUP));
    d.name = std::move(base);
  }
}

// Whether the directory open as `start` is the directory `target` or lies
// anywhere below it: its parents are walked through ".." up to the root,
// whose parent is itself. None, with `error` set, when a step fails.
std::optional<bool> at_or_below(int start, FileIdentity target, int& error) {
  struct statx st;
  if (stat_file(start, "", AT_EMPTY_PATH, st) != 0) {
    error = errno;
    return std::nullopt;
  }
  Fd held;
  int fd = start;
  while (true) {
    const FileIdentity here = identity_of(st);
    if (here == target) return true;
    Fd up(::openat(fd, "..", LOOKUP));
    if (!up.ok() || stat_file(up.get(), "", AT_EMPTY_PATH, st) != 0) {
      error = errno;
      return std::nullopt;
    }
    if (identity_of(st) == here) return false;
    held = std::move(up);
    fd = held.get();
  }
}

constexpr std::string_view ELSEWHERE = " \xe2\x80\x94 write it elsewhere";

DatasetError cannot_check_inside(const SourceFootprint& source, const std::string& dst, int error) {
  return DatasetError::io("destination " + dst +
                          ": cannot check whether it lies inside the source directory " +
                          source.shown + ": " + std::strerror(error) + std::string(ELSEWHERE));
}

// The refusal of a destination in or below the source directory.
std::optional<DatasetError> check_inside(const SourceFootprint& source, const std::string& dst) {
  struct statx src;
  if (stat_file(source.directory->fd(), "", AT_EMPTY_PATH, src) != 0) {
    return cannot_check_inside(source, dst, errno);
  }
  auto located = locate_destination(dst);
  if (const int* error = std::get_if<int>(&located)) {
    if (fails_to_create(dst, *error)) return std::nullopt;
    return cannot_check_inside(source, dst, *error);
  }
  const Destination& d = std::get<Destination>(located);
  // An existing directory is itself the place to start from (its name may
  // be "..", which is no child of the directory it is looked up in).
  Fd self;
  if (d.existing && S_ISDIR(d.existing->stx_mode)) {
    self = Fd(::openat(d.dir.get(), d.name.c_str(), LOOKUP));
    if (!self.ok()) return cannot_check_inside(source, dst, errno);
  }
  int error = 0;
  const auto inside = at_or_below(self.ok() ? self.get() : d.dir.get(), identity_of(src), error);
  if (!inside) return cannot_check_inside(source, dst, error);
  if (!*inside) return std::nullopt;
  return DatasetError::invalid("destination " + dst + " is inside the source directory " +
                               source.shown + std::string(ELSEWHERE));
}

}  // namespace

DatasetError cannot_check_destination_file(const std::string& dst, const std::string& why) {
  return DatasetError::io("destination " + dst +
                          ": cannot check whether it is the source being decoded: " + why +
                          std::string(ELSEWHERE));
}

std::optional<DatasetError> check_destination(const SourceFootprint& source,
                                              const std::string& dst) {
  if (dst.find('\0') != std::string::npos) return std::nullopt;
  if (source.directory) {
    if (auto refused = check_inside(source, dst)) return refused;
  }
  // Nothing there, or nothing the write can open: it reports that itself,
  // and checks whatever it does open.
  struct statx st;
  if (stat_file(AT_FDCWD, dst.c_str(), 0, st) != 0) return std::nullopt;
  return check_destination_file(source, dst, st);
}

std::optional<DatasetError> check_destination_file(const SourceFootprint& source,
                                                   const std::string& dst,
                                                   const struct statx& opened) {
  // The stream reads regular files only.
  if (!S_ISREG(opened.stx_mode)) return std::nullopt;
  const FileIdentity file = identity_of(opened);
  const auto refused = [&dst] {
    return DatasetError::invalid("destination " + dst + " is the source being decoded" +
                                 std::string(ELSEWHERE));
  };
  // Whether the file `path` gives now is the destination: nothing there is
  // no file of the stream's.
  const auto names_it = [&](const SourcePath& path) -> std::optional<DatasetError> {
    struct statx st;
    if (stat_file(path.at(), path.name.c_str(), 0, st) == 0) {
      if (identity_of(st) == file) return refused();
    } else if (!no_such_directory(errno)) {
      return cannot_check_destination_file(dst, path.shown + ": " + std::strerror(errno));
    }
    return std::nullopt;
  };
  // The open file, as its descriptor gives it now. Once the stream no longer
  // holds it, the number it had may be any file's: what its path gives now
  // stands for it.
  if (const auto held = source.open_file.lock()) {
    struct statx st;
    if (held->stat_now(st) != 0) return cannot_check_destination_file(dst, std::strerror(errno));
    if (identity_of(st) == file) return refused();
  } else if (auto refusal = names_it(source.first)) {
    return refusal;
  }
  // What the later files' names give now, which is what the stream will open.
  for (const SourcePath& later : source.unopened) {
    if (auto refusal = names_it(later)) return refusal;
  }
  return std::nullopt;
}

}  // namespace kestrano
