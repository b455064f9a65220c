#include "dataset/destination_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace kestrano {
namespace {

namespace fs = std::filesystem;

// A tree with a source file and a source directory, the names that reach
// them, and neighbours that must not be mistaken for them:
//   src.parquet, link.parquet -> src.parquet, hard.parquet (its hard link),
//   data/part.parquet, data/nested/, data-link -> data, part-hard.parquet
//   (a hard link of data/part.parquet), dangling -> data/new.parquet,
//   datax/ (a name that begins like data), other.parquet, loop -> loop.
class DestinationCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path r = root_;
    std::ofstream(r / "src.parquet") << "src";
    std::ofstream(r / "other.parquet") << "other";
    fs::create_directories(r / "data" / "nested");
    fs::create_directories(r / "datax");
    std::ofstream(r / "data" / "part.parquet") << "part";
    fs::create_symlink("src.parquet", r / "link.parquet");
    fs::create_hard_link(r / "src.parquet", r / "hard.parquet");
    fs::create_directory_symlink("data", r / "data-link");
    fs::create_hard_link(r / "data" / "part.parquet", r / "part-hard.parquet");
    fs::create_symlink("data/new.parquet", r / "dangling");
    fs::create_symlink("loop", r / "loop");
    ASSERT_EQ(::chdir(root_.c_str()), 0);
  }
  testing::ScratchDir scratch_{"kestrano-destination-"};  // the tests chdir in it
  const std::string root_ = scratch_.path();
};

TEST_F(DestinationCheckTest, ComparesFilesNotNames) {
  using enum DestinationClash;
  // Relative sources, anchored in the tree's root.
  const SourcePath file = make_source_path("src.parquet");
  const SourcePath dir = make_source_path("data");
  const SourcePath gone = make_source_path("missing.parquet");
  struct Case {
    const SourcePath* source;
    std::string dst;  // from the tree's root, or from data/nested when `below`
    DestinationClash expected;
    bool below = false;
  };
  const std::vector<Case> cases = {
      {&file, "src.parquet", SourceFile},
      {&file, "./data/../src.parquet", SourceFile},
      {&file, root_ + "/src.parquet", SourceFile},
      {&file, "link.parquet", SourceFile},  // a link to it
      {&file, "hard.parquet", SourceFile},  // another name of the same file
      {&file, "../../src.parquet", SourceFile, true},
      {&file, "other.parquet", None},
      {&file, "new.parquet", None},
      {&file, "data", None},
      {&file, "no/such/dir.parquet", None},  // the parent cannot be opened
      {&file, "", None},
      {&file, std::string("src.parquet\0x", 13), None},  // names no file

      {&dir, "data", InsideSourceDirectory},  // the directory itself
      {&dir, "data/", InsideSourceDirectory},
      {&dir, "data/nested/..", InsideSourceDirectory},
      {&dir, "data/new.parquet", InsideSourceDirectory},
      {&dir, "data/part.parquet", InsideSourceDirectory},
      {&dir, "data/nested/new.parquet", InsideSourceDirectory},
      {&dir, "data-link/new.parquet", InsideSourceDirectory},  // through a link
      {&dir, "dangling", InsideSourceDirectory},               // would be created in data
      {&dir, "new.parquet", InsideSourceDirectory, true},
      {&dir, "../new.parquet", InsideSourceDirectory, true},
      {&dir, "part-hard.parquet", SourceFile},  // a file of it, named elsewhere
      {&dir, "data/..", None},                  // the tree's root, above it
      {&dir, "datax/new.parquet", None},        // begins like it, is not it
      {&dir, "../../new.parquet", None, true},
      {&dir, "new.parquet", None},
      {&dir, "src.parquet", None},
      {&dir, ".", None},
      {&dir, "/", None},
      {&dir, "loop", None},  // a link loop: creating it fails
      {&dir, "no/such/dir.parquet", None},

      {&gone, "missing.parquet", None},  // no source to compare with
  };
  for (const Case& c : cases) {
    const std::string cwd = c.below ? root_ + "/data/nested" : root_;
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(destination_clash(*c.source, c.dst), c.expected)
        << c.source->shown << " -> " << c.dst << (c.below ? " (from data/nested)" : "");
  }
}

// From a current directory that was removed, the destination's parents are
// still walked (through "..") and the anchored source still found.
TEST_F(DestinationCheckTest, FromARemovedCurrentDirectory) {
  fs::create_directories(root_ + "/data/nested/gone");
  ASSERT_EQ(::chdir((root_ + "/data/nested/gone").c_str()), 0);
  ASSERT_TRUE(fs::remove(root_ + "/data/nested/gone"));
  const SourcePath file = make_source_path("../../../src.parquet");
  const SourcePath dir = make_source_path("../..");
  EXPECT_EQ(destination_clash(file, "../../../src.parquet"), DestinationClash::SourceFile);
  EXPECT_EQ(destination_clash(dir, "../x.parquet"), DestinationClash::InsideSourceDirectory);
  EXPECT_EQ(destination_clash(dir, "../../../x.parquet"), DestinationClash::None);
}

// A pinned source is what its name named when it was pinned: after a rename,
// its new name is refused, and the old name, now another file's, is not.
TEST_F(DestinationCheckTest, PinnedSourceIsWhatWasOpened) {
  using enum DestinationClash;
  const SourcePath file = pin_source_path(make_source_path("src.parquet"));
  const SourcePath dir = pin_source_path(make_source_path("data-link"));  // links followed
  EXPECT_EQ(file.name, "");
  EXPECT_EQ(dir.name, ".");
  EXPECT_EQ(dir.shown, "data-link");
  fs::rename(root_ + "/src.parquet", root_ + "/moved.parquet");
  std::ofstream(root_ + "/src.parquet") << "another";
  fs::rename(root_ + "/data", root_ + "/old");
  fs::create_directories(root_ + "/data");
  const struct {
    const SourcePath* source;
    std::string dst;
    DestinationClash expected;
  } cases[] = {
      {&file, "moved.parquet", SourceFile},
      {&file, "hard.parquet", SourceFile},
      {&file, "src.parquet", None},
      {&dir, "old/new.parquet", InsideSourceDirectory},
      {&dir, "old/part.parquet", InsideSourceDirectory},
      {&dir, "part-hard.parquet", SourceFile},
      {&dir, "data/new.parquet", None},
      {&dir, "data-link/new.parquet", None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(destination_clash(*c.source, c.dst), c.expected)
        << c.source->shown << " -> " << c.dst;
  }
  const SourcePath missing = pin_source_path(make_source_path("missing.parquet"));
  EXPECT_EQ(missing.name, "missing.parquet") << "nothing to pin: kept as it was";
}

}  // namespace
}  // namespace kestrano
