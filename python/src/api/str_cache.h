// StrCache: the calling thread's cache of the str objects that result dicts
// repeat, so that building a dict costs reference-count increments instead of
// new strings (and a batch of results shares one str per distinct text):
//   - the five texts of each element (group_name, variable, code, data_type,
//     decode), by element id: the element string cache of the full shape;
//   - lasting texts, those that live as long as the process, by their address
//     and length: names (variable names and the decoder's static texts), and
//     the archive texts that batch results borrow as values, attribute ids
//     and keys. Their number is fixed by the archive; the tables stop growing
//     at a limit anyway;
//   - long composed texts (error texts and the like, which many decodes
//     share), by content in a fixed table of RECENT_SLOTS slots, each keeping
//     the last text that hashed to it.
// Equal texts give equal strs; what a caller can tell apart is only object
// identity.
//
// Threads: one cache per thread, created on the thread's first use and only
// touched by that thread, always with the interpreter lock held.
// Lifetime: release_element_string_cache runs at thread exit: it releases
// every cached str (deferred when the exiting thread does not hold the lock,
// so nothing calls into an interpreter that is gone) and frees the tables. A
// later use on the same thread panics.
// Fork: no lock is involved; a forked child keeps the forking thread's cache,
// whose objects are valid there (other threads' caches are never used again).
// Failure: a str that cannot be created is the "PyObject pointer is null"
// panic of the binding layer; the cache stays consistent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "binding/py.h"
#include "record/decode_result.h"

namespace kestrano::py {

// A table of strs for lasting texts, keyed by their address and length
// (open addressing, at least half free). Part of StrCache.
class LastingTable {
 public:
  explicit LastingTable(size_t limit);
  ~LastingTable();  // releases every str (deferred when the lock is not held)
  LastingTable(const LastingTable&) = delete;
  LastingTable& operator=(const LastingTable&) = delete;

  // A new reference to a str equal to `text`; made and kept on first use
  // while the table holds fewer than `limit` texts.
  PyObject* get(std::string_view text) {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash(text) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.str == nullptr) return add(text);
      if (slot.data == text.data() && slot.size == text.size()) {
        Py_INCREF(slot.str);
        return slot.str;
      }
    }
  }

  // Starts loading the slot that get(text) reads first.
  void prefetch(std::string_view text) const {
    __builtin_prefetch(&slots_[hash(text) & (slots_.size() - 1)]);
  }

 private:
  struct Slot {
    const char* data = nullptr;
    size_t size = 0;
    PyObject* str = nullptr;  // null: a free slot
  };

  static size_t hash(std::string_view text) {
    const uint64_t h = (reinterpret_cast<uintptr_t>(text.data()) ^ (uint64_t{text.size()} << 48)) *
                       0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  PyObject* add(std::string_view text);
  void grow();

  std::vector<Slot> slots_;  // power-of-two size
  size_t used_ = 0;
  size_t limit_;
};

class StrCache {
 public:
  // Texts the two lasting tables hold at most: names (variable names, the
  // decoder's static texts) are a few hundred; other archive texts are fixed
  // in number by the archive, and the table stops there anyway.
  static constexpr size_t NAMES_LIMIT = size_t{1} << 12;
  static constexpr size_t ARCHIVE_LIMIT = size_t{1} << 18;
  // The content-keyed table: its slots, and the lengths of the texts it
  // keeps. Shorter texts are cheap to make and mostly unique to one decode
  // (a suggested VIN, a descriptor).
  static constexpr size_t RECENT_SLOTS = 4096;
  static constexpr size_t RECENT_MIN_BYTES = 32;
  static constexpr size_t RECENT_MAX_BYTES = 1024;

  StrCache();
  ~StrCache();  // releases every cached str (see release_element_string_cache)
  StrCache(const StrCache&) = delete;
  StrCache& operator=(const StrCache&) = delete;

  // group_name, variable, code, data_type and decode of an element whose id
  // is not negative, borrowed from the cache.
  const std::array<PyObject*, 5>& element_texts(const DecodedElement& e);

  // A new reference to a str equal to a name: a variable name or a static
  // text of the decoder (both live as long as the process).
  PyObject* name(std::string_view text) { return names_.get(text); }

  // A new reference to a str equal to `text`; long texts are reused when the
  // slot of their content holds an equal one.
  PyObject* recent(std::string_view text);

  // A new reference to a str equal to `text`. An owned text goes through
  // recent(); a borrowed one (which lives as long as the process) is shared
  // through the archive table when `share`, else made anew. Sharing pays
  // when many results live together (a batch: fewer objects, less memory);
  // for a single result a new str from the allocator's warm memory is
  // cheaper than a lookup in a table of that size.
  PyObject* text(const Text& text, bool share) {
    if (text.is_owned()) return recent(text.view());
    return share ? archive_.get(text.view()) : new_str(text.view()).release();
  }

  // Starts loading what text(t, true) will read, for a caller that knows its
  // next texts ahead.
  void prefetch(const Text& text) const {
    const std::string_view v = text.view();
    if (!text.is_owned()) {
      archive_.prefetch(v);
    } else if (v.size() >= RECENT_MIN_BYTES) {
      __builtin_prefetch(v.data());
    }
  }

 private:
  struct RecentSlot {
    uint64_t hash = 0;
    std::string bytes;
    PyObject* str = nullptr;  // null: an empty slot
  };

  std::vector<std::array<PyObject*, 5>> elements_;  // by element id; null: not made yet
  LastingTable names_;
  LastingTable archive_;
  std::vector<RecentSlot> recent_;
};

// The calling thread's cache, created on first use (the lock must be held).
StrCache& thread_str_cache();

// The thread-exit destructor of the calling thread's cache: marks it
// destroyed, releases its strings (deferred when the lock is not held) and
// frees it. A later use on the same thread panics.
void release_element_string_cache();

}  // namespace kestrano::py
