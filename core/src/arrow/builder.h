// Builders of the output columns: Utf8 strings and fixed-width numbers, each
// with nulls. `finish` hands out ArrayData that owns its buffers (the builder
// is empty again afterwards); every buffer pointer is non-null and 64-byte
// aligned or better, as Arrow consumers prefer.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::arrow {

// A std::allocator that aligns to 64 bytes, for buffers handed to consumers.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64}));
  }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{64}); }
  template <class U>
  bool operator==(const AlignedAllocator<U>&) const {
    return true;
  }
};

template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// Validity bits for a builder: one bit per appended slot, nulls counted.
class ValidityBuilder {
 public:
  void reserve(int64_t slots);
  void append(bool valid);
  int64_t length() const { return length_; }
  int64_t null_count() const { return null_count_; }
  // The bitmap, or an empty vector when no slot is null.
  AlignedVector<uint8_t> finish();

 private:
  AlignedVector<uint8_t> bits_;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
};

// Builds a Utf8 array. The bytes are not checked for UTF-8: callers append
// text they know to be valid.
class StringBuilder {
 public:
  StringBuilder();
  void reserve(int64_t slots, int64_t bytes = 0);
  void append(std::string_view value);
  void append_null();
  void append_optional(const std::optional<std::string_view>& value) {
    value ? append(*value) : append_null();
  }
  int64_t length() const { return validity_.length(); }
  // Fails when the text exceeds what int32 offsets can address (2 GiB).
  Result<ArrayPtr> finish();

 private:
  ValidityBuilder validity_;
  AlignedVector<int32_t> offsets_;
  AlignedVector<char> data_;
  bool overflow_ = false;
};

// Builds an array of Int32 (int32_t), Int64 (int64_t) or Float64 (double).
template <class T>
class PrimitiveBuilder {
 public:
  void reserve(int64_t slots);
  void append(T value);
  void append_null();
  void append_optional(const std::optional<T>& value) { value ? append(*value) : append_null(); }
  int64_t length() const { return validity_.length(); }
  ArrayPtr finish();

 private:
  ValidityBuilder validity_;
  AlignedVector<T> values_;
};

extern template class PrimitiveBuilder<int32_t>;
extern template class PrimitiveBuilder<int64_t>;
extern template class PrimitiveBuilder<double>;

using Int32Builder = PrimitiveBuilder<int32_t>;
using Int64Builder = PrimitiveBuilder<int64_t>;
using Float64Builder = PrimitiveBuilder<double>;

// An array of `length` nulls of `type` (Utf8, Int32, Int64, Float64 or Null).
Result<ArrayPtr> make_null_array(const DataTypePtr& type, int64_t length);

}  // namespace kestrano::arrow
