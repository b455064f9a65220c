// Whether a pattern key admits a character at one of its slots: the test that
// groups a position's characters into classes for the covering arrays and
// pins the positions a key constrains.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrano {

// Slots are counted over the whole key from 0, the "|" being one of them
// (slots 0-4 are positions 4-8, slot 5 the "|", slot 6 position 10, slots
// 7-13 positions 11-17). A key that ends before the slot admits everything.
// At the slot:
//  - "*" and "_" admit every character;
//  - "#" admits the ten digits, as the decoder matches it;
//  - a class admits the bytes of its items (ranges inclusive); the empty
//    class "[]", which synthesis leaves free, admits every character;
//  - a "[" without a closing "]" admits only "[";
//  - any other byte admits only itself.
bool key_admits(std::string_view key, size_t slot, char c);

// The number of key slots that reach VIN positions 4-17 (with the "|").
inline constexpr size_t KEY_SLOTS = 14;

// For each of the first KEY_SLOTS slots, the set of VIN_ALPHABET characters
// the key admits there: bit k stands for VIN_ALPHABET[k]. One walk over the
// key; the same answers as key_admits.
std::array<uint64_t, KEY_SLOTS> key_slot_masks(std::string_view key);

}  // namespace kestrano
