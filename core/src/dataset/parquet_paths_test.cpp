#include "dataset/parquet_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace kestrano {
namespace {

TEST(FileExtension, AfterTheLastDotUnlessItStartsTheName) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a.parquet", "parquet"},
      {"a.b.parquet", "parquet"},
      {"a.PARQUET", "PARQUET"},
      {".parquet", std::nullopt},
      {"..parquet", "parquet"},
      {"noext", std::nullopt},
      {"a.", ""},
  };
  for (const auto& [name, ext] : cases) {
    const auto got = file_extension(name);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, ext) << name;
  }
  EXPECT_EQ(join_path("d", "a"), "d/a");
  EXPECT_EQ(join_path("d/", "a"), "d/a");
}

class ExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = testing::temp_template("kestrano-paths-");
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  // The files' paths as shown.
  static std::vector<std::string> shown(const std::vector<SourcePath>& files) {
    std::vector<std::string> out;
    for (const SourcePath& f : files) out.push_back(f.shown);
    return out;
  }
  static SourcePath at(const std::string& path) { return SourcePath{path, path}; }
  std::string dir_;
};

TEST_F(ExpandTest, DirectoryEntriesByExtensionInByteOrder) {
  for (const char* name : {"b.parquet", "A.parquet", "a.PARQUET", "10.parquet", "9.parquet",
                           ".parquet", "notes.txt"}) {
    touch(name);
  }
  std::filesystem::create_directory(dir_ + "/sub.parquet");  // listed by name alone
  auto files = expand_parquet_path(at(dir_));
  ASSERT_TRUE(files.ok()) << files.error().message;
  const std::vector<std::string> expected = {dir_ + "/10.parquet", dir_ + "/9.parquet",
                                             dir_ + "/A.parquet", dir_ + "/b.parquet",
                                             dir_ + "/sub.parquet"};
  EXPECT_EQ(shown(*files), expected);
}

TEST_F(ExpandTest, FilesMissingPathsAndEmptyDirectories) {
  touch("data.csv");
  auto one = expand_parquet_path(at(dir_ + "/data.csv"));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(shown(*one), std::vector<std::string>{dir_ + "/data.csv"});

  auto empty = expand_parquet_path(at(dir_));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, DatasetErrorKind::Invalid);
  EXPECT_EQ(empty.error().message, dir_ + " contains no .parquet files");

  auto missing = expand_parquet_path(at(dir_ + "/nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, DatasetErrorKind::Io);
  EXPECT_EQ(missing.error().message, dir_ + "/nope: not found");

  // A NUL byte ends no path early: neither the directory nor the file is found.
  touch("a.parquet");
  for (const std::string& cut :
       {dir_ + std::string("\0x", 2), dir_ + "/a.parquet" + std::string(1, '\0')}) {
    auto nul = expand_parquet_path(at(cut));
    ASSERT_FALSE(nul.ok()) << cut;
    EXPECT_EQ(nul.error().kind, DatasetErrorKind::Io);
    EXPECT_EQ(nul.error().message, cut + ": not found");
  }
}

// The file system is asked for the opened form, whatever the current
// directory; the shown form is what the files and messages carry for display.
TEST_F(ExpandTest, OpensOneFormAndShowsTheOther) {
  touch("a.parquet");
  touch("b.parquet");
  auto files = expand_parquet_path(SourcePath{"rel", dir_});
  ASSERT_TRUE(files.ok()) << files.error().message;
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].shown, "rel/a.parquet");
  EXPECT_EQ((*files)[0].opened, dir_ + "/a.parquet");
  EXPECT_EQ((*files)[1].shown, "rel/b.parquet");
  EXPECT_EQ((*files)[1].opened, dir_ + "/b.parquet");

  auto missing = expand_parquet_path(SourcePath{"rel/nope", dir_ + "/nope"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "rel/nope: not found");
  std::filesystem::remove(dir_ + "/a.parquet");
  std::filesystem::remove(dir_ + "/b.parquet");
  auto empty = expand_parquet_path(SourcePath{"rel", dir_});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "rel contains no .parquet files");
}

}  // namespace
}  // namespace kestrano
