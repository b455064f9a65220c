#include "dataset/parquet_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  // The files' paths as shown.
  static std::vector<std::string> shown(const std::vector<SourcePath>& files) {
    std::vector<std::string> out;
    for (const SourcePath& f : files) out.push_back(f.shown);
    return out;
  }
  static SourcePath at(const std::string& path) { return SourcePath{path, path, nullptr}; }
  // A file's contents, opened through its directory handle.
  static std::string contents(const SourcePath& file) {
    return testing::read_file_at(file.at(), file.name);
  }
  testing::ScratchDir scratch_{"kestrano-paths-"};  // a test may leave the process anywhere in it
  const std::string dir_ = scratch_.path();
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
  EXPECT_EQ(shown(files->files), expected);
  // The entries are anchored in the directory that was listed.
  ASSERT_NE(files->directory, nullptr);
  for (const SourcePath& f : files->files) EXPECT_EQ(f.dir, files->directory);
}

TEST_F(ExpandTest, FilesMissingPathsAndEmptyDirectories) {
  touch("data.csv");
  auto one = expand_parquet_path(at(dir_ + "/data.csv"));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(shown(one->files), std::vector<std::string>{dir_ + "/data.csv"});
  EXPECT_EQ(one->directory, nullptr);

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

// A relative source is looked up through its anchor, whatever the current
// directory is by then, and its entries through a handle of the directory
// that was listed: they stay its files when the directory is renamed and
// another takes its name, and a long directory path joined with a long name
// (beyond the system's path limit) is never built. Messages show the paths
// as written.
TEST_F(ExpandTest, LooksNamesUpThroughDirectoryHandles) {
  std::filesystem::create_directories(dir_ + "/rel");
  std::filesystem::create_directories(dir_ + "/away");
  std::ofstream(dir_ + "/rel/a.parquet") << "listed";
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const SourcePath source = make_source_path("rel");
  const SourcePath missing = make_source_path("rel/nope");
  ASSERT_EQ(::chdir((dir_ + "/away").c_str()), 0);

  auto files = expand_parquet_path(source);
  ASSERT_TRUE(files.ok()) << files.error().message;
  ASSERT_EQ(files->files.size(), 1u);
  const SourcePath& a = files->files[0];
  EXPECT_EQ(a.shown, "rel/a.parquet");
  EXPECT_EQ(a.name, "a.parquet");
  std::filesystem::rename(dir_ + "/rel", dir_ + "/renamed");
  std::filesystem::create_directories(dir_ + "/rel");
  std::ofstream(dir_ + "/rel/a.parquet") << "impostor";
  EXPECT_EQ(contents(a), "listed");

  auto not_found = expand_parquet_path(missing);
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error().message, "rel/nope: not found");
  std::filesystem::remove(dir_ + "/rel/a.parquet");
  auto empty = expand_parquet_path(source);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "rel contains no .parquet files");

  // A directory whose path is just within the limit, holding a name that
  // takes the two together beyond it.
  std::string deep = dir_;
  for (int i = 0; i < 20; ++i) deep += "/" + std::string(200, 'd');
  ASSERT_LT(deep.size(), size_t{PATH_MAX});
  std::filesystem::create_directories(deep);
  const std::string name = std::string(242, 'n') + ".parquet";
  ASSERT_GT(deep.size() + 1 + name.size(), size_t{PATH_MAX});
  const int deep_fd = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(deep_fd, 0);
  const int out = ::openat(deep_fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_EQ(::write(out, "deep", 4), 4);
  ::close(out);
  auto deep_files = expand_parquet_path(make_source_path(deep));
  ASSERT_TRUE(deep_files.ok()) << deep_files.error().message;
  ASSERT_EQ(deep_files->files.size(), 1u);
  EXPECT_EQ(deep_files->files[0].shown, deep + "/" + name);
  EXPECT_EQ(contents(deep_files->files[0]), "deep");
  ::unlinkat(deep_fd, name.c_str(), 0);  // too long a path for the clean-up
  ::close(deep_fd);
}

}  // namespace
}  // namespace kestrano
