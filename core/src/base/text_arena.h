// TextArena: append-only storage for many short texts, packed back to back
// in large blocks mapped straight from the operating system. Dropping the
// arena unmaps the blocks, so their memory goes back to the system at once,
// whichever thread wrote them (small heap blocks freed by another thread
// tend to stay in the process).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kestrano {

class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena();

  // Copies `text` into the arena; the view stays valid while the arena (or
  // the arena it was merged into) lives. Throws std::bad_alloc when the
  // system refuses memory.
  std::string_view append(std::string_view text);

  // Takes over the blocks of `other`, leaving it empty.
  void merge(TextArena&& other);

  // Bytes mapped for the blocks.
  size_t mapped_bytes() const;

 private:
  struct Block {
    char* data;
    size_t capacity;
    size_t used;
  };
  void release();

  std::vector<Block> blocks_;
};

}  // namespace kestrano
