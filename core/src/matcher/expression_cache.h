// ExpressionCache: compiled pattern expressions, keyed by the expression's
// string id, never pruned. Each thread has one, created on its first use and
// released when the thread ends (key_matches reads it); borrowing it while it
// is already borrowed (matching that calls back into matching) is a panic.
// The shared compiled rows keep one more per archive, used under their lock.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "db/archive.h"
#include "matcher/expression.h"

namespace kestrano {

class ExpressionCache {
 public:
  // The compiled form of expression `id`, compiling `text` on a miss. The
  // reference stays valid for the cache's life: entries are never replaced.
  // An entry remembers the address of the text it was compiled from, so the
  // same id in another archive (tests open several) gets an entry of its own.
  const CompiledExpression& get(StrId id, std::string_view text);
  size_t size() const { return entries_.size(); }

 private:
  void grow();

  struct Entry {
    const char* text;
    size_t size;
    CompiledExpression expression;
  };
  std::deque<Entry> entries_;  // stable addresses
  // Open addressing: slot holds entry index + 1, 0 when empty.
  std::vector<uint32_t> slots_;
  std::vector<StrId> slot_keys_;
};

// Exclusive use of the calling thread's cache for the guard's lifetime.
class ExpressionCacheBorrow {
 public:
  ExpressionCacheBorrow();
  ~ExpressionCacheBorrow();
  ExpressionCacheBorrow(const ExpressionCacheBorrow&) = delete;
  ExpressionCacheBorrow& operator=(const ExpressionCacheBorrow&) = delete;

  ExpressionCache& operator*() const { return *cache_; }
  ExpressionCache* operator->() const { return cache_; }

 private:
  ExpressionCache* cache_;
};

}  // namespace kestrano
