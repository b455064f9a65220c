#include "dataset/source_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrano {
namespace {

TEST(AbsoluteAgainst, RelativePathsGetTheDirectoryInFront) {
  struct Case {
    std::string path, cwd, expected;
  };
  const std::vector<Case> cases = {
      {"x.parquet", "/data", "/data/x.parquet"},
      {"sub/x.parquet", "/data/", "/data/sub/x.parquet"},
      {".", "/data", "/data/."},
      {"../up", "/data", "/data/../up"},  // not normalised
      {"x", "/", "/x"},
      {"/abs/x.parquet", "/data", "/abs/x.parquet"},  // absolute: kept
      {"", "/data", ""},                              // names nothing: kept
      {"x", "", "x"},                                 // no directory: kept
      {"x", "(unreachable)/data", "x"},               // not absolute: kept
      {std::string("a\0b", 3), "/d", std::string("/d/a\0b", 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(absolute_against(c.path, c.cwd), c.expected) << c.path << " in " << c.cwd;
  }
}

TEST(MakeSourcePath, ShowsTheGivenPathAndOpensItFromTheCurrentDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  const SourcePath rel = make_source_path("in/x.parquet");
  EXPECT_EQ(rel.shown, "in/x.parquet");
  EXPECT_EQ(rel.opened, cwd + (cwd == "/" ? "" : "/") + "in/x.parquet");
  const SourcePath abs = make_source_path("/abs/x.parquet");
  EXPECT_EQ(abs.shown, "/abs/x.parquet");
  EXPECT_EQ(abs.opened, "/abs/x.parquet");

  const SourcePath file = join_source_path(SourcePath{"d", "/w/d"}, "a.parquet");
  EXPECT_EQ(file.shown, "d/a.parquet");
  EXPECT_EQ(file.opened, "/w/d/a.parquet");
}

}  // namespace
}  // namespace kestrano
