// Per-thread str caches (see str_cache.h).
#include "api/str_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/panic.h"

namespace kestrano::py {
namespace {

// Trivially destructible, so it stays readable after the thread's
// destructors ran: a use after destruction is detected, not undefined.
struct CacheSlot {
  StrCache* cache = nullptr;
  bool destroyed = false;
};
thread_local CacheSlot t_slot;

// Its destructor runs when the thread exits.
struct CacheReaper {
  ~CacheReaper() { release_element_string_cache(); }
};
thread_local CacheReaper t_reaper;

uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// A hash of a text of at least 16 bytes from its length and a few words of
// it: the first 32 bytes (composed texts that differ mostly differ early),
// the middle and the end. Equal texts always agree; the table compares the
// whole text on a hit.
static_assert(StrCache::RECENT_MIN_BYTES >= 16, "sampled_hash reads 16 bytes at least");
uint64_t sampled_hash(std::string_view t) {
  const size_t n = t.size();
  uint64_t h = n * 0x9E3779B97F4A7C15ull;
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  const char* p = t.data();
  mix(load_word(p));
  mix(load_word(p + 8));
  if (n >= 32) {
    mix(load_word(p + 16));
    mix(load_word(p + 24));
  }
  mix(load_word(p + n / 2 - 8));
  mix(load_word(p + n - 8));
  return h;
}

}  // namespace

LastingTable::LastingTable(size_t limit) : slots_(64), limit_(limit) {}

LastingTable::~LastingTable() {
  for (const Slot& slot : slots_) release(slot.str);  // deferred when the lock is not held
}

PyObject* LastingTable::add(std::string_view text) {
  if (used_ >= limit_) return new_str(text).release();
  PyObject* str = new_str(text).release();
  if (2 * (used_ + 1) > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t at = hash(text) & mask;
  while (slots_[at].str != nullptr) at = (at + 1) & mask;
  slots_[at] = Slot{text.data(), text.size(), str};
  ++used_;
  Py_INCREF(str);  // one reference for the table, one for the caller
  return str;
}

void LastingTable::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.str == nullptr) continue;
    size_t at = hash({slot.data, slot.size}) & mask;
    while (slots_[at].str != nullptr) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

StrCache::StrCache() : names_(NAMES_LIMIT), archive_(ARCHIVE_LIMIT), recent_(RECENT_SLOTS) {}

StrCache::~StrCache() {
  for (const auto& texts : elements_) {
    for (PyObject* s : texts) release(s);  // deferred when this thread does not hold the lock
  }
  for (const RecentSlot& slot : recent_) release(slot.str);
}

const std::array<PyObject*, 5>& StrCache::element_texts(const DecodedElement& e) {
  const auto id = static_cast<size_t>(e.element_id);
  if (elements_.size() <= id) elements_.resize(id + 1, std::array<PyObject*, 5>{});
  std::array<PyObject*, 5>& entry = elements_[id];
  if (entry[0] == nullptr) {
    // Made in full before the entry is filled: a failure leaves it empty.
    std::array<Ref, 5> made = {new_str(e.group_name), new_str(e.variable), new_str(e.code),
                               new_str(e.data_type), new_str(e.decode)};
    for (size_t i = 0; i < 5; ++i) entry[i] = made[i].release();
  }
  return entry;
}

PyObject* StrCache::recent(std::string_view text) {
  if (text.size() < RECENT_MIN_BYTES || text.size() > RECENT_MAX_BYTES) {
    return new_str(text).release();
  }
  const uint64_t hash = sampled_hash(text);
  RecentSlot& slot = recent_[hash & (RECENT_SLOTS - 1)];
  if (slot.str != nullptr && slot.hash == hash && slot.bytes == text) {
    Py_INCREF(slot.str);
    return slot.str;
  }
  Ref made = new_str(text);
  slot.bytes.assign(text);
  slot.hash = hash;
  Py_INCREF(made.get());  // one reference for the table, one for the caller
  Py_XDECREF(std::exchange(slot.str, made.get()));
  return made.release();
}

StrCache& thread_str_cache() {
  if (t_slot.destroyed) KESTRANO_PANIC("element string cache used after its thread exited");
  if (t_slot.cache == nullptr) {
    t_slot.cache = new StrCache();
    static_cast<void>(&t_reaper);  // registers the thread-exit destructor
  }
  return *t_slot.cache;
}

void release_element_string_cache() {
  t_slot.destroyed = true;
  delete std::exchange(t_slot.cache, nullptr);
}

}  // namespace kestrano::py
