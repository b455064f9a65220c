#include "keyspec/key_admits.h"

#include <gtest/gtest.h>

#include <string>

#include "vin/vin.h"

namespace kestrano {
namespace {

TEST(KeyAdmits, Slots) {
  struct Case {
    std::string key;
    size_t slot;
    std::string admitted;  // the VIN_ALPHABET characters admitted
  };
  const std::string all(VIN_ALPHABET);
  const Case cases[] = {
      {"*****", 2, all},
      {"___", 0, all},
      {"AB", 1, "B"},
      {"AB", 7, all},  // past the end of the key
      {"", 0, all},
      {"#", 0, "0123456789"},  // "#" is any digit
      {"[A-C5]", 0, "ABC5"},
      {"[H-K]", 0, "HJK"},  // I is not in the alphabet anyway
      {"[Z-A]", 0, ""},     // a reversed range admits nothing
      {"[]", 0, all},       // the empty class is a free slot
      {"[AB", 0, ""},       // an unclosed "[" admits only "["
      {"[AB", 1, "A"},
      {"ABCDE|F", 5, ""},  // slot 5 is the "|" itself
      {"ABCDE|F", 6, "F"},
      {"A[1-3]***|*B", 7, "B"},  // a class is one slot
      {"A[1-3]***|*B", 1, "123"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (char ch : VIN_ALPHABET) {
      if (key_admits(c.key, c.slot, ch)) got.push_back(ch);
    }
    EXPECT_EQ(got, c.admitted) << c.key << " slot " << c.slot;
  }
  EXPECT_TRUE(key_admits("[AB", 0, '['));
}

TEST(KeyAdmits, SlotMasksAgree) {
  const char* keys[] = {"",
                        "*****",
                        "PK***",
                        "**C[AB]",
                        "A[1-3]***|*B",
                        "*****|*[1-A-JT]",
                        "[]#_[Z-A]|[OQ]12",
                        "[AB",
                        "****#",
                        "ABCDE|F123456789"};
  for (const char* key : keys) {
    const auto masks = key_slot_masks(key);
    for (size_t s = 0; s < KEY_SLOTS; ++s) {
      for (size_t k = 0; k < VIN_ALPHABET.size(); ++k) {
        EXPECT_EQ(((masks[s] >> k) & 1) != 0, key_admits(key, s, VIN_ALPHABET[k]))
            << key << " slot " << s << " " << VIN_ALPHABET[k];
      }
    }
  }
}

}  // namespace
}  // namespace kestrano
