// The per-thread expression cache (see expression_cache.h).
#include "matcher/expression_cache.h"

#include "base/panic.h"

namespace kestrano {
namespace {

// Set while an ExpressionCacheBorrow lives on this thread; a second borrow then panics.
struct ThreadCache {
  ExpressionCache cache;
  bool borrowed = false;
};

thread_local ThreadCache t_cache;

// Multiplies the id and keeps bits from 40 up, masked to the table's power-of-two size.
size_t slot_of(StrId id, size_t mask) {
  return static_cast<size_t>((uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 40) & mask;
}

}  // namespace

ExpressionCacheBorrow::ExpressionCacheBorrow() {
  if (t_cache.borrowed) KESTRANO_PANIC("expression cache already borrowed");
  t_cache.borrowed = true;
  cache_ = &t_cache.cache;
}

ExpressionCacheBorrow::~ExpressionCacheBorrow() { t_cache.borrowed = false; }

void ExpressionCache::grow() {
  // Capacity starts at 64 and doubles, staying a power of two so `mask` works.
  const size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
  std::vector<uint32_t> slots(capacity, 0);
  std::vector<StrId> keys(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == 0) continue;
    size_t s = slot_of(slot_keys_[i], mask);
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = slots_[i];
    keys[s] = slot_keys_[i];
  }
  slots_ = std::move(slots);
  slot_keys_ = std::move(keys);
}

const CompiledExpression& ExpressionCache::get(StrId id, std::string_view text) {
  if (slots_.empty()) grow();
  size_t mask = slots_.size() - 1;
  size_t s = slot_of(id, mask);
  while (slots_[s] != 0) {
    if (slot_keys_[s] == id) {
      const Entry& entry = entries_[slots_[s] - 1];
      // Same id but other text (another archive) keeps probing to its own entry.
      if (entry.text == text.data() && entry.size == text.size()) return entry.expression;
    }
    s = (s + 1) & mask;
  }
  entries_.push_back(Entry{text.data(), text.size(), compile_expression(text)});
  // Load stays at most half: a 33rd entry in 64 slots grows the table to 128, making s stale, so a
  // free slot is found again.
  if ((entries_.size()) * 2 > slots_.size()) {
    grow();
    mask = slots_.size() - 1;
    s = slot_of(id, mask);
    while (slots_[s] != 0) s = (s + 1) & mask;
  }
  slots_[s] = static_cast<uint32_t>(entries_.size());
  slot_keys_[s] = id;
  return entries_.back().expression;
}

}  // namespace kestrano
