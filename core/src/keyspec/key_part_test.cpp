#include "keyspec/key_part.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrano {
namespace {

// Fixed slots as their character, free ones as ".".
std::string render(const std::vector<KeySlot>& slots) {
  std::string out;
  for (const KeySlot& s : slots) out.push_back(s.fixed ? s.ch : '.');
  return out;
}

TEST(ParseKeyPart, WithoutRandomSource) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"AB1", "AB1"}, {"*_#", "..1"},  // free, free, "#" is "1"
      {"[B-D]", "B"},                                      // smallest member
      {"[DB]", "B"},      {"[H-J]", "H"}, {"[IO0]", "0"},  // I and O are never members
      {"[OQ]", "O"},    // no member: the smallest item stays, to be refused
      {"[]", "."},      // empty class: free
      {"[Z-A]", "."},   // only a reversed range: free
      {"[Z-AC]", "C"},  // the reversed range is ignored, C remains
      {"[AB", "[AB"},   // no "]": "[" is a plain character
      {"-]|", "-]|"},   // other bytes are themselves
      {"[A-]", "-"},    // "-" at the end is a single byte (smallest of A, -)
      {"A[1-3]*", "A1."},
  };
  for (const auto& [part, want] : cases) {
    EXPECT_EQ(render(parse_key_part(part, nullptr)), want) << part;
  }
}

TEST(ParseKeyPart, DrawsOncePerHashAndClass) {
  struct Case {
    std::string part;
    int draws;
  };
  const Case cases[] = {{"*_AB", 0}, {"#", 1},    {"[A]", 1},    {"[AB]#*", 2},
                        {"[]", 0},   {"[OQ]", 0}, {"##[1-9]", 3}};
  for (const auto& c : cases) {
    SplitMix64 rng{42};
    parse_key_part(c.part, &rng);
    EXPECT_EQ(rng.state, 42 + c.draws * SPLITMIX64_GAMMA) << c.part;
  }
}

TEST(ParseKeyPart, DrawnCharacters) {
  // Members keep repeats: [AA-C] is A, A, B, C.
  SplitMix64 expect{7};
  const uint64_t class_draw = expect.next() % 4;
  const uint64_t digit_draw = expect.next() % 10;
  SplitMix64 rng{7};
  const auto slots = parse_key_part("[AA-C]#", &rng);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].ch, "AABC"[class_draw]);
  EXPECT_EQ(slots[1].ch, static_cast<char>('0' + digit_draw));
}

TEST(ParseKeyPart, ClassMembersOverManySeeds) {
  // Every drawn member of [H-K] is one of H, J, K (I is left out).
  bool seen[3] = {};
  for (uint64_t seed = 0; seed < 200; ++seed) {
    SplitMix64 rng{seed};
    const char c = parse_key_part("[H-K]", &rng)[0].ch;
    ASSERT_TRUE(c == 'H' || c == 'J' || c == 'K') << c;
    seen[c == 'H' ? 0 : c == 'J' ? 1 : 2] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

}  // namespace
}  // namespace kestrano
