// The Arrow C data interface: the ArrowSchema, ArrowArray and
// ArrowArrayStream structs exactly as the Arrow format defines them (a stable
// ABI shared with pyarrow, polars, duckdb...), tiny RAII owners for them, and
// the encoding of key/value metadata inside ArrowSchema.metadata.
//
// Ownership rules of the interface: a struct whose `release` is NULL is
// released (empty). Moving a struct copies it and sets the source's release
// to NULL. Whoever holds a live struct calls its release exactly once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "arrow/result.h"
#include "arrow/types.h"

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

extern "C" {

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

extern "C" {

struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_STREAM_INTERFACE

namespace kestrano::arrow {

// Moves a C struct: `*dst` takes over `*src`, which is left released.
template <class CStruct>
void move_c_struct(CStruct* src, CStruct* dst) {
  *dst = *src;
  src->release = nullptr;
}

// Owns one C struct (ArrowSchema, ArrowArray or ArrowArrayStream) and calls
// its release once when destroyed, unless it was moved out first.
template <class CStruct>
class COwned {
 public:
  COwned() { s_.release = nullptr; }
  // Takes over `*src` (left released).
  explicit COwned(CStruct* src) { move_c_struct(src, &s_); }
  COwned(COwned&& other) noexcept { move_c_struct(&other.s_, &s_); }
  COwned& operator=(COwned&& other) noexcept {
    if (this != &other) {
      reset();
      move_c_struct(&other.s_, &s_);
    }
    return *this;
  }
  COwned(const COwned&) = delete;
  COwned& operator=(const COwned&) = delete;
  ~COwned() { reset(); }

  CStruct* get() { return &s_; }
  const CStruct* get() const { return &s_; }
  CStruct* operator->() { return &s_; }
  bool released() const { return s_.release == nullptr; }
  // Releases the held struct now (if live).
  void reset() {
    if (s_.release != nullptr) s_.release(&s_);
    s_.release = nullptr;
  }
  // Hands the struct to `*dst` (a released struct), leaving this empty.
  void move_to(CStruct* dst) { move_c_struct(&s_, dst); }

 private:
  CStruct s_{};
};

using OwnedSchema = COwned<ArrowSchema>;
using OwnedArray = COwned<ArrowArray>;
using OwnedStream = COwned<ArrowArrayStream>;

// Metadata as ArrowSchema.metadata carries it: int32 entry count, then per
// entry int32 key length, key bytes, int32 value length, value bytes (native
// endian, no terminators). An empty Metadata encodes as an empty string,
// which exporters turn into a NULL pointer.
std::string encode_metadata(const Metadata& metadata);
// Decodes the metadata at `bytes` (NULL gives no entries). The C interface
// carries no size, so only negative counts and lengths can be refused.
Result<Metadata> decode_metadata(const char* bytes);

}  // namespace kestrano::arrow
