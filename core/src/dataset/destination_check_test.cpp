#include "dataset/destination_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dataset/parquet_paths.h"
#include "dataset/write_parquet.h"
#include "parquet/file_reader.h"
#include "testing/temp_dir.h"

namespace kestrano {
namespace {

namespace fs = std::filesystem;

// What a check answers, by the refusal's kind and text.
enum class Verdict { Allowed, SourceFile, Inside, CannotCheck, Other };

Verdict verdict_of(const std::optional<DatasetError>& refused) {
  if (!refused) return Verdict::Allowed;
  const std::string& m = refused->message;
  const bool invalid = refused->kind == DatasetErrorKind::Invalid;
  if (invalid && m.find(" is the source being decoded \xe2\x80\x94") != std::string::npos)
    return Verdict::SourceFile;
  if (invalid && m.find(" is inside the source directory ") != std::string::npos)
    return Verdict::Inside;
  if (!invalid && m.find(": cannot check whether it ") != std::string::npos)
    return Verdict::CannotCheck;
  return Verdict::Other;
}

// The footprint of the source `path` (relative to the current directory), as
// decode_stream records it with the first file open, and that file, which
// the stream's reader holds until it moves past it or is released.
struct OpenSource {
  std::shared_ptr<const parquet::RandomAccessFile> first;
  SourceFootprint footprint;
};

OpenSource open_source(const std::string& path) {
  const SourcePath source = make_source_path(path);
  auto expanded = expand_parquet_path(source);
  if (!expanded.ok()) throw std::runtime_error(expanded.error().message);
  std::vector<SourcePath> files = std::move(expanded->files);
  auto first = parquet::RandomAccessFile::open_at(files[0].at(), files[0].name);
  if (!first.ok()) throw std::runtime_error("cannot open the first file");
  SourcePath first_path = std::move(files.front());
  files.erase(files.begin());
  SourceFootprint footprint = record_source_footprint(path, std::move(expanded->directory),
                                                      std::move(first_path), *first,
                                                      std::move(files));
  return {std::move(*first), std::move(footprint)};
}

// A new file in the current directory that took the inode number `freed`
// (files are created until one does), or "" when none did: a file system
// may hand out numbers that were never used before.
std::string file_taking(const struct statx& freed) {
  for (int i = 0; i < 4096; ++i) {
    const std::string name = "taker" + std::to_string(i);
    std::ofstream(name) << "unrelated";
    struct statx st;
    if (stat_file(AT_FDCWD, name.c_str(), 0, st) != 0) return "";
    if (identity_of(st) == identity_of(freed)) return name;
  }
  return "";
}

// A tree with a source file and a source directory, the names that reach
// them, and neighbours that must not be mistaken for them:
//   src.parquet, link.parquet -> src.parquet, hard.parquet (its hard link),
//   data/part.parquet, data/z.parquet, data/notes.txt, data/nested/,
//   data-link -> data, part-hard.parquet and z-hard.parquet (hard links of
//   data/part.parquet and data/z.parquet), notes-hard.txt (of data/notes.txt,
//   which the stream does not read), dangling -> data/new.parquet, datax/ (a
//   name that begins like data), other.parquet, loop -> loop.
class DestinationCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path r = root_;
    std::ofstream(r / "src.parquet") << "src";
    std::ofstream(r / "other.parquet") << "other";
    fs::create_directories(r / "data" / "nested");
    fs::create_directories(r / "datax");
    std::ofstream(r / "data" / "part.parquet") << "part";
    std::ofstream(r / "data" / "z.parquet") << "z";
    std::ofstream(r / "data" / "notes.txt") << "notes";
    fs::create_symlink("src.parquet", r / "link.parquet");
    fs::create_hard_link(r / "src.parquet", r / "hard.parquet");
    fs::create_directory_symlink("data", r / "data-link");
    fs::create_hard_link(r / "data" / "part.parquet", r / "part-hard.parquet");
    fs::create_hard_link(r / "data" / "z.parquet", r / "z-hard.parquet");
    fs::create_hard_link(r / "data" / "notes.txt", r / "notes-hard.txt");
    fs::create_symlink("data/new.parquet", r / "dangling");
    fs::create_symlink("loop", r / "loop");
    ASSERT_EQ(::chdir(root_.c_str()), 0);
  }
  testing::ScratchDir scratch_{"kestrano-destination-"};  // the tests chdir in it
  const std::string root_ = scratch_.path();
};

TEST_F(DestinationCheckTest, ComparesFilesNotNames) {
  using enum Verdict;
  // Relative sources, anchored in the tree's root.
  const OpenSource file_open = open_source("src.parquet");
  const SourceFootprint& file = file_open.footprint;
  const OpenSource dir_open = open_source("data");
  const SourceFootprint& dir = dir_open.footprint;
  struct Case {
    const SourceFootprint* source;
    std::string dst;  // from the tree's root, or from data/nested when `below`
    Verdict expected;
    bool below = false;
  };
  const std::vector<Case> cases = {
      {&file, "src.parquet", SourceFile},
      {&file, "./data/../src.parquet", SourceFile},
      {&file, root_ + "/src.parquet", SourceFile},
      {&file, "link.parquet", SourceFile},  // a link to it
      {&file, "hard.parquet", SourceFile},  // another name of the same file
      {&file, "../../src.parquet", SourceFile, true},
      {&file, "other.parquet", Allowed},
      {&file, "new.parquet", Allowed},
      {&file, "data", Allowed},
      {&file, "no/such/dir.parquet", Allowed},  // creating it fails on its own
      {&file, "loop", Allowed},                 // so does opening it
      {&file, std::string(300, 'x'), Allowed},  // and a name too long
      {&file, "", Allowed},
      {&file, std::string("src.parquet\0x", 13), Allowed},  // the write refuses it

      {&dir, "data", Inside},  // the directory itself
      {&dir, "data/", Inside},
      {&dir, "data/nested/..", Inside},
      {&dir, "data/new.parquet", Inside},
      {&dir, "data/part.parquet", Inside},
      {&dir, "data/notes.txt", Inside},
      {&dir, "data/nested/new.parquet", Inside},
      {&dir, "data-link/new.parquet", Inside},  // through a link
      {&dir, "dangling", Inside},               // would be created in data
      {&dir, "new.parquet", Inside, true},
      {&dir, "../new.parquet", Inside, true},
      {&dir, "part-hard.parquet", SourceFile},  // the open file, named elsewhere
      {&dir, "z-hard.parquet", SourceFile},     // a later file, named elsewhere
      {&dir, "notes-hard.txt", Allowed},        // in the directory, but never read
      {&dir, "data/..", Allowed},               // the tree's root, above it
      {&dir, "datax/new.parquet", Allowed},     // begins like it, is not it
      {&dir, "../../new.parquet", Allowed, true},
      {&dir, "new.parquet", Allowed},
      {&dir, "src.parquet", Allowed},
      {&dir, ".", Allowed},
      {&dir, "/", Allowed},
      // Where creating it fails as finding its place does, the write
      // reports that error.
      {&dir, "no/such/dir.parquet", Allowed},
      {&dir, "loop", Allowed},
      {&dir, "loop/new.parquet", Allowed},
      {&dir, std::string(300, 'x'), Allowed},
      {&dir, "src.parquet/new.parquet", Allowed},
  };
  for (const Case& c : cases) {
    const std::string cwd = c.below ? root_ + "/data/nested" : root_;
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(verdict_of(check_destination(*c.source, c.dst)), c.expected)
        << c.source->shown << " -> " << c.dst << (c.below ? " (from data/nested)" : "");
  }
  const std::string em_dash_elsewhere = " \xe2\x80\x94 write it elsewhere";
  // A magic link to a file below the source directory, in a directory that
  // was removed since: the path its text names is gone, but opening it finds
  // the file, so where it lies is left open.
  fs::create_directories(root_ + "/data/nested/gone");
  const int below = ::open("data/nested/gone/x", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(below, 0);
  fs::remove_all(root_ + "/data/nested/gone");
  const std::string magic = "/proc/self/fd/" + std::to_string(below);
  EXPECT_EQ(check_destination(dir, magic)->message,
            "destination " + magic +
                ": cannot check whether it lies inside the source directory data: " +
                std::string(std::strerror(ENOENT)) + em_dash_elsewhere);
  ::close(below);
  EXPECT_EQ(check_destination(dir, "data/x")->message,
            "destination data/x is inside the source directory data" + em_dash_elsewhere);
  EXPECT_EQ(check_destination(file, "hard.parquet")->message,
            "destination hard.parquet is the source being decoded" + em_dash_elsewhere);
}

// From a current directory that was removed, the destination's parents are
// still walked (through "..") and the anchored source still found.
TEST_F(DestinationCheckTest, FromARemovedCurrentDirectory) {
  fs::create_directories(root_ + "/data/nested/gone");
  ASSERT_EQ(::chdir((root_ + "/data/nested/gone").c_str()), 0);
  ASSERT_TRUE(fs::remove(root_ + "/data/nested/gone"));
  const OpenSource file_open = open_source("../../../src.parquet");
  const SourceFootprint& file = file_open.footprint;
  const OpenSource dir_open = open_source("../..");
  const SourceFootprint& dir = dir_open.footprint;
  EXPECT_EQ(verdict_of(check_destination(file, "../../../src.parquet")), Verdict::SourceFile);
  EXPECT_EQ(verdict_of(check_destination(dir, "../x.parquet")), Verdict::Inside);
  EXPECT_EQ(verdict_of(check_destination(dir, "../../../x.parquet")), Verdict::Allowed);
}

// The record is what the stream reads, whatever the names do afterwards: a
// renamed source is refused under its new name and its old name, now
// another file's, is not; a file moved out of the source directory is still
// refused; and a later file's name given to another file makes that file one
// the stream will read, and the file that had the name one it will not.
TEST_F(DestinationCheckTest, TheRecordIsWhatTheStreamReads) {
  using enum Verdict;
  const OpenSource file_open = open_source("src.parquet");
  const SourceFootprint& file = file_open.footprint;
  const OpenSource dir_open = open_source("data-link");  // links followed
  const SourceFootprint& dir = dir_open.footprint;
  EXPECT_EQ(dir.unopened.size(), 1u);  // z.parquet; part.parquet is open
  fs::rename(root_ + "/src.parquet", root_ + "/moved.parquet");
  std::ofstream(root_ + "/src.parquet") << "another";
  fs::rename(root_ + "/data/part.parquet", root_ + "/part-moved.parquet");
  fs::rename(root_ + "/other.parquet", root_ + "/data/z.parquet");  // over the later file
  fs::rename(root_ + "/data", root_ + "/old");
  fs::create_directories(root_ + "/data");
  const struct {
    const SourceFootprint* source;
    std::string dst;
    Verdict expected;
  } cases[] = {
      {&file, "moved.parquet", SourceFile},
      {&file, "hard.parquet", SourceFile},
      {&file, "src.parquet", Allowed},
      {&dir, "old/new.parquet", Inside},
      {&dir, "old/z.parquet", Inside},
      {&dir, "part-moved.parquet", SourceFile},  // the open file, moved out
      {&dir, "part-hard.parquet", SourceFile},
      {&dir, "z-hard.parquet", Allowed},  // its name went to another file
      {&dir, "data/new.parquet", Allowed},
      {&dir, "data-link/new.parquet", Allowed},
  };
  fs::create_hard_link(root_ + "/old/z.parquet", root_ + "/z-now.parquet");
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_of(check_destination(*c.source, c.dst)), c.expected)
        << c.source->shown << " -> " << c.dst;
  }
  // The file that took the later file's name is what the stream will open.
  EXPECT_EQ(verdict_of(check_destination(dir, "z-now.parquet")), SourceFile);
}

// A later file deleted leaves its inode number free, and a file that takes
// it is not the one the stream will read by that name.
TEST_F(DestinationCheckTest, AFreedInodeNumberIsNoSourceFile) {
  const OpenSource dir_open = open_source("data");
  const SourceFootprint& dir = dir_open.footprint;
  struct statx z;
  ASSERT_EQ(stat_file(AT_FDCWD, "data/z.parquet", 0, z), 0);
  fs::remove(root_ + "/data/z.parquet");
  fs::remove(root_ + "/z-hard.parquet");
  const std::string taker = file_taking(z);
  if (taker.empty()) GTEST_SKIP() << "no new file took the freed inode number here";
  EXPECT_EQ(verdict_of(check_destination(dir, taker)), Verdict::Allowed);
  std::ofstream(root_ + "/data/z.parquet") << "z written anew";
  EXPECT_EQ(verdict_of(check_destination(dir, taker)), Verdict::Allowed);
  EXPECT_TRUE(open_destination(taker, &dir).ok());
}

// Once the stream no longer holds its open file (it has been consumed), the
// number that file had may be any file's: what its path gives now stands for
// it. The file still there is refused under any name; renamed away, it is
// not, and a file given its name is; deleted, the file that takes its number
// is not.
TEST_F(DestinationCheckTest, AFileNoLongerHeldIsWhatItsPathGivesNow) {
  using enum Verdict;
  OpenSource file_open = open_source("src.parquet");
  const SourceFootprint& file = file_open.footprint;
  OpenSource dir_open = open_source("data");
  const SourceFootprint& dir = dir_open.footprint;
  file_open.first.reset();
  dir_open.first.reset();
  const auto verdict = [](const SourceFootprint& source, const std::string& dst) {
    return verdict_of(check_destination(source, dst));
  };
  EXPECT_EQ(verdict(file, "src.parquet"), SourceFile);
  EXPECT_EQ(verdict(file, "hard.parquet"), SourceFile);
  EXPECT_EQ(verdict(file, "other.parquet"), Allowed);
  EXPECT_EQ(verdict(dir, "part-hard.parquet"), SourceFile);

  fs::rename(root_ + "/src.parquet", root_ + "/moved.parquet");
  EXPECT_EQ(verdict(file, "moved.parquet"), Allowed);
  EXPECT_EQ(verdict(file, "hard.parquet"), Allowed);
  fs::rename(root_ + "/other.parquet", root_ + "/src.parquet");
  EXPECT_EQ(verdict(file, "src.parquet"), SourceFile);
  EXPECT_EQ(verdict(file, "moved.parquet"), Allowed);

  struct statx part;
  ASSERT_EQ(stat_file(AT_FDCWD, "data/part.parquet", 0, part), 0);
  fs::remove(root_ + "/data/part.parquet");
  fs::remove(root_ + "/part-hard.parquet");
  const std::string taker = file_taking(part);
  if (taker.empty()) GTEST_SKIP() << "no new file took the freed inode number here";
  EXPECT_EQ(verdict(dir, taker), Allowed);
}

// The write's own descriptor has the last word: it is checked before
// anything is truncated, a destination it created and refused is removed
// again, and an allowed one is emptied.
TEST_F(DestinationCheckTest, TheWriteChecksTheFileItOpened) {
  const OpenSource dir_open = open_source("data");
  const SourceFootprint& dir = dir_open.footprint;
  const std::string proc_fd = "/proc/self/fd/";
  // A magic link to the open file after it was deleted: no name leads there
  // but the link, which the system follows.
  const int held = ::open("data/part.parquet", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const OpenSource held_file_open = open_source("data/part.parquet");
  const SourceFootprint& held_file = held_file_open.footprint;
  ASSERT_EQ(::unlink("data/part.parquet"), 0);
  ASSERT_EQ(::unlink("part-hard.parquet"), 0);
  const std::string magic = proc_fd + std::to_string(held);
  EXPECT_EQ(verdict_of(check_destination(held_file, magic)), Verdict::SourceFile);
  auto opened = open_destination(magic, &held_file);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(verdict_of(opened.error()), Verdict::SourceFile);
  ::close(held);

  auto refused = open_destination("z-hard.parquet", &dir);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(verdict_of(refused.error()), Verdict::SourceFile);
  EXPECT_EQ(testing::read_file_at(AT_FDCWD, "z-hard.parquet"), "z");

  auto allowed = open_destination("other.parquet", &dir);
  ASSERT_TRUE(allowed.ok()) << allowed.error().message;
  EXPECT_EQ(fs::file_size(root_ + "/other.parquet"), 0u);
  auto created = open_destination("new.parquet", &dir);
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_TRUE(fs::exists(root_ + "/new.parquet"));
  auto missing = open_destination("no/such/dir.parquet", &dir);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "no/such/dir.parquet: " + std::string(std::strerror(ENOENT)));

  // A later file whose name cannot be looked up (a link loop) leaves open
  // whether any regular file is one the stream will read: refused, and a
  // destination the write created for it is not left behind.
  fs::create_symlink("zloop.parquet", root_ + "/data/zloop.parquet");
  const OpenSource looping_open = open_source("data");
  const SourceFootprint& looping = looping_open.footprint;
  auto unsettled = open_destination("fresh.parquet", &looping);
  ASSERT_FALSE(unsettled.ok());
  EXPECT_EQ(unsettled.error().message,
            "destination fresh.parquet: cannot check whether it is the source being decoded: "
            "data/zloop.parquet: " +
                std::string(std::strerror(ELOOP)) + " \xe2\x80\x94 write it elsewhere");
  EXPECT_FALSE(fs::exists(root_ + "/fresh.parquet"));
}

}  // namespace
}  // namespace kestrano
