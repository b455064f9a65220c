/*
 * Implements TextArena over mmap'd blocks: append copies each text to the end of the last block,
 * opening a new block when it does not fit. Merge and the moves hand the block list over without
 * copying, so earlier views stay valid, and release unmaps every block.
 */
#include "base/text_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kestrano {

namespace {

// Large enough that blocks are few, small enough that the unused tail of the
// last block of each writer stays negligible.
constexpr size_t BLOCK_SIZE = size_t{4} << 20;

}  // namespace

TextArena::TextArena(TextArena&& other) noexcept : blocks_(std::move(other.blocks_)) {
  other.blocks_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    release();
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
  }
  return *this;
}

TextArena::~TextArena() { release(); }

void TextArena::release() {
  for (const Block& b : blocks_) munmap(b.data, b.capacity);
  blocks_.clear();
}

std::string_view TextArena::append(std::string_view text) {
  if (text.empty()) return {};
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < text.size()) {
    const size_t page = 4096;
    // A text larger than a block gets a block of its own, rounded up to whole pages: 5000000 bytes
    // become 1221 pages, 5001216 bytes.
    const size_t capacity = std::max(BLOCK_SIZE, (text.size() + page - 1) / page * page);
    // Reserving before mmap means push_back cannot throw once the mapping exists, so a failed
    // allocation cannot leak it.
    blocks_.reserve(blocks_.size() + 1);
    void* data =
        mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    blocks_.push_back(Block{static_cast<char*>(data), capacity, 0});
  }
  Block& b = blocks_.back();
  char* at = b.data + b.used;
  std::memcpy(at, text.data(), text.size());
  b.used += text.size();
  return std::string_view(at, text.size());
}

void TextArena::merge(TextArena&& other) {
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
  other.blocks_.clear();
}

size_t TextArena::mapped_bytes() const {
  size_t total = 0;
  for (const Block& b : blocks_) total += b.capacity;
  return total;
}

}  // namespace kestrano
