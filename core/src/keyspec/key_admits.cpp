/*
 * Reads a pattern key as a sequence of slots, each either a single byte or a bracketed class. It
 * answers which VIN characters a slot admits, either for one character (key_admits) or as bitmasks
 * over VIN_ALPHABET for every slot (key_slot_masks). Both use the same rules: '*', '_' and an
 * empty class admit anything, '#' admits digits, a class admits bytes within any of its item
 * ranges, and any other byte admits only itself.
 */
#include "keyspec/key_admits.h"

#include "keyspec/key_part.h"
#include "vin/vin.h"

namespace kestrano {

namespace {

// One slot of a key: its bytes key[begin, end), a class when bracketed.
struct SlotBytes {
  size_t begin;
  size_t end;
  bool is_class;
};

// The slot starting at byte i (i < key.size()).
SlotBytes slot_at(std::string_view key, size_t i) {
  // A '[' with no later ']' is read as a one-byte literal slot.
  if (key[i] == '[') {
    const size_t close = key.find(']', i + 1);
    if (close != std::string_view::npos) return SlotBytes{i, close + 1, true};
  }
  return SlotBytes{i, i + 1, false};
}

bool slot_admits(std::string_view key, const SlotBytes& slot, char c) {
  if (slot.is_class) {
    // The content excludes both brackets, so "[]" has empty content and admits everything.
    const std::string_view content = key.substr(slot.begin + 1, slot.end - slot.begin - 2);
    if (content.empty()) return true;
    const auto ch = static_cast<uint8_t>(c);
    bool admitted = false;
    for_each_class_item(content,
                        [&](ClassItem item) { admitted |= item.lo <= ch && ch <= item.hi; });
    return admitted;
  }
  switch (key[slot.begin]) {
    case '*':
    case '_': return true;
    case '#': return c >= '0' && c <= '9';
    default: return key[slot.begin] == c;
  }
}

}  // namespace

bool key_admits(std::string_view key, size_t slot, char c) {
  size_t i = 0;
  for (size_t s = 0; i < key.size(); ++s) {
    const SlotBytes bytes = slot_at(key, i);
    if (s == slot) return slot_admits(key, bytes, c);
    i = bytes.end;
  }
  // A slot past the key's last slot admits any character.
  return true;
}

namespace {

// Bit k stands for VIN_ALPHABET[k].
constexpr uint64_t ALL_CHARS = (uint64_t{1} << VIN_ALPHABET.size()) - 1;

constexpr std::array<uint64_t, 256> make_char_bits() {
  std::array<uint64_t, 256> bits{};
  for (size_t k = 0; k < VIN_ALPHABET.size(); ++k) {
    // Bytes outside the alphabet keep mask 0, so a literal or class byte outside it adds no bit.
    bits[static_cast<uint8_t>(VIN_ALPHABET[k])] = uint64_t{1} << k;
  }
  return bits;
}
constexpr std::array<uint64_t, 256> CHAR_BITS = make_char_bits();

// The VIN characters a slot admits, by the rules of slot_admits.
uint64_t slot_mask(std::string_view key, const SlotBytes& slot) {
  if (slot.is_class) {
    const std::string_view content = key.substr(slot.begin + 1, slot.end - slot.begin - 2);
    if (content.empty()) return ALL_CHARS;
    uint64_t mask = 0;
    for_each_class_item(content, [&](ClassItem item) {
      for (unsigned b = item.lo; b <= item.hi; ++b) mask |= CHAR_BITS[b];
    });
    return mask;
  }
  const char c = key[slot.begin];
  if (c == '*' || c == '_') return ALL_CHARS;
  // The digits are the last ten characters of the alphabet, "0" first.
  if (c == '#') return CHAR_BITS['0'] * ((uint64_t{1} << 10) - 1);
  return CHAR_BITS[static_cast<uint8_t>(c)];
}

}  // namespace

std::array<uint64_t, KEY_SLOTS> key_slot_masks(std::string_view key) {
  std::array<uint64_t, KEY_SLOTS> masks;
  masks.fill(ALL_CHARS);
  size_t i = 0;
  // Slots beyond KEY_SLOTS are ignored. A key with fewer slots leaves the rest at ALL_CHARS,
  // matching key_admits.
  for (size_t s = 0; s < KEY_SLOTS && i < key.size(); ++s) {
    const SlotBytes bytes = slot_at(key, i);
    masks[s] = slot_mask(key, bytes);
    i = bytes.end;
  }
  return masks;
}

}  // namespace kestrano
