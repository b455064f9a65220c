#include "dataset/source_path.h"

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

// A scratch tree, and the current directory put back afterwards.
class SourcePathTest : public ::testing::Test {
 protected:
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel) << text;
  }
  // The file's contents, opened the way the sources open theirs.
  static std::string read(const SourcePath& p) { return testing::read_file_at(p.at(), p.name); }
  testing::ScratchDir scratch_{"kestrano-source-"};
  const std::string root_ = scratch_.path();
};

// The path is anchored where decode_stream ran and opened from there
// whatever the current directory is by then: one and two hold files of the
// same names.
TEST_F(SourcePathTest, OpensTheNameFromWhereItWasGiven) {
  write("one/x.parquet", "one");
  write("two/x.parquet", "two");
  fs::create_directories(root_ + "/one/sub");
  fs::create_directories(root_ + "/two/sub");
  struct Case {
    const char* label;
    std::string made_in;  // the current directory when the path is given
    bool removed;         // made_in is removed once entered
    std::string path;
    std::string used_in;  // the current directory when it is opened
    bool anchored;        // relative: a handle of made_in is kept
  };
  const std::vector<Case> cases = {
      {"relative", "one", false, "x.parquet", "two", true},
      {"through ..", "one/sub", false, "../x.parquet", "two/sub", true},
      {"from a removed directory", "gone", true, "one/x.parquet", "two", true},
      {"absolute", "two", false, root_ + "/one/x.parquet", "two", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string where = root_ + "/" + c.made_in;
    fs::create_directories(where);
    ASSERT_EQ(::chdir(where.c_str()), 0);
    if (c.removed) {
      ASSERT_TRUE(fs::remove(where));
    }
    const std::string path = c.removed ? "../" + c.path : c.path;
    const SourcePath source = make_source_path(path);
    ASSERT_EQ(::chdir((root_ + "/" + c.used_in).c_str()), 0);
    EXPECT_EQ(source.shown, path);
    EXPECT_EQ(source.name, path);
    EXPECT_EQ(source.dir != nullptr, c.anchored);
    EXPECT_EQ(read(source), "one");
    const SourcePath copy = source;  // copies share the handle
    EXPECT_EQ(read(copy), "one");
  }
}

TEST_F(SourcePathTest, AnEntryIsShownJoinedAndOpenedInTheListedDirectory) {
  write("d/a.parquet", "a");
  const int fd = ::open((root_ + "/d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto listed = std::make_shared<const DirHandle>(fd);
  for (const std::string shown : {"d", "d/"}) {
    const SourcePath entry =
        source_entry(SourcePath{shown, "unused", nullptr}, listed, "a.parquet");
    EXPECT_EQ(entry.shown, "d/a.parquet");
    EXPECT_EQ(entry.name, "a.parquet");
    EXPECT_EQ(entry.at(), fd);
    EXPECT_EQ(read(entry), "a");
  }
}

}  // namespace
}  // namespace kestrano
