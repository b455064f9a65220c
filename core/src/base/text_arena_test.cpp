#include "base/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrano {
namespace {

TEST(TextArena, ViewsStayValidAcrossBlocksAndMerges) {
  // Texts of many sizes, some larger than a block, spread over two arenas
  // that are then merged: every view still reads its own text.
  TextArena a;
  TextArena b;
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
  for (size_t i = 0; i < 5000; ++i) {
    texts.push_back(std::string(i % 3 == 0 ? 3000 + i : i % 50, static_cast<char>('a' + i % 26)));
  }
  texts.push_back(std::string(9u << 20, 'z'));  // larger than a block
  texts.push_back("");
  for (size_t i = 0; i < texts.size(); ++i) views.push_back((i % 2 ? a : b).append(texts[i]));
  a.merge(std::move(b));
  EXPECT_EQ(b.mapped_bytes(), 0u);
  TextArena moved = std::move(a);
  EXPECT_EQ(a.mapped_bytes(), 0u);
  EXPECT_GE(moved.mapped_bytes(), (9u << 20) + 5000u * 3000u / 3);
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(views[i], texts[i]) << i;
}

}  // namespace
}  // namespace kestrano
