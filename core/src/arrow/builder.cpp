// Builders of Utf8 and fixed-width arrays that own their buffers.
#include "arrow/builder.h"

#include <cstring>
#include <limits>

#include "arrow/array_view.h"
#include "arrow/bitmap.h"

namespace kestrano::arrow {
namespace {

// Stands in for empty buffers, so that no exported buffer pointer is null.
alignas(64) const uint8_t kEmptyBuffer[64] = {};

// An empty vector may return a null data(), so the shared zeroed block stands in for it.
template <class Vector>
const void* buffer_of(const Vector& v) {
  return v.empty() ? static_cast<const void*>(kEmptyBuffer) : static_cast<const void*>(v.data());
}

}  // namespace

void ValidityBuilder::reserve(int64_t slots) {
  // Rounds the bits for all slots up to whole bytes. Example: 5 existing slots plus 10 more need
  // (15 + 7) / 8 = 2 bytes.
  bits_.reserve(static_cast<size_t>((length_ + slots + 7) / 8));
}

void ValidityBuilder::append(bool valid) {
  // A new zeroed byte starts every eighth slot, so null bits are left clear without writing them.
  if ((length_ & 7) == 0) bits_.push_back(0);
  if (valid) {
    set_bit(bits_.data(), length_);
  } else {
    ++null_count_;
  }
  ++length_;
}

AlignedVector<uint8_t> ValidityBuilder::finish() {
  AlignedVector<uint8_t> out;
  // The bitmap is handed out only when some slot is null; otherwise it is dropped and the result
  // is empty.
  if (null_count_ > 0) out = std::move(bits_);
  bits_ = {};
  length_ = 0;
  null_count_ = 0;
  return out;
}

// The leading 0 gives n slots n + 1 offsets, which value() reads in pairs.
StringBuilder::StringBuilder() { offsets_.push_back(0); }

void StringBuilder::reserve(int64_t slots, int64_t bytes) {
  validity_.reserve(slots);
  offsets_.reserve(offsets_.size() + static_cast<size_t>(slots));
  data_.reserve(data_.size() + static_cast<size_t>(bytes));
}

void StringBuilder::append(std::string_view value) {
  // Text that would pass int32 range is not stored, but the flag makes finish fail. The offset and
  // validity are still appended so the slot count stays right.
  if (data_.size() + value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    overflow_ = true;
  } else {
    data_.insert(data_.end(), value.begin(), value.end());
  }
  offsets_.push_back(static_cast<int32_t>(data_.size()));
  validity_.append(true);
}

void StringBuilder::append_null() {
  // A null slot repeats the last offset, giving it zero bytes.
  offsets_.push_back(static_cast<int32_t>(data_.size()));
  validity_.append(false);
}

Result<ArrayPtr> StringBuilder::finish() {
  struct Buffers {
    AlignedVector<uint8_t> validity;
    AlignedVector<int32_t> offsets;
    AlignedVector<char> data;
  };
  // Length, null count and the overflow flag are read before validity_.finish(), which zeroes
  // them.
  const bool overflow = overflow_;
  overflow_ = false;
  const int64_t length = validity_.length();
  const int64_t nulls = validity_.null_count();
  // The vectors move into one shared block whose heap storage does not move, so the raw pointers
  // below stay valid while the owner lives.
  auto owned =
      std::make_shared<Buffers>(Buffers{validity_.finish(), std::move(offsets_), std::move(data_)});
  // The builder is reset with its leading 0 before the overflow check, so it is reusable even
  // after an error.
  offsets_ = {};
  offsets_.push_back(0);
  data_ = {};
  if (overflow) return Error::compute("a Utf8 array cannot hold more than 2 GiB of text");
  auto out = std::make_shared<ArrayData>();
  out->type = utf8();
  out->length = length;
  out->null_count = nulls;
  // The validity pointer is null when there are no nulls. The offsets are never empty because of
  // the leading 0.
  out->buffers = {owned->validity.empty() ? nullptr : owned->validity.data(), owned->offsets.data(),
                  buffer_of(owned->data)};
  out->owner = std::move(owned);
  return ArrayPtr(std::move(out));
}

template <class T>
void PrimitiveBuilder<T>::reserve(int64_t slots) {
  validity_.reserve(slots);
  values_.reserve(values_.size() + static_cast<size_t>(slots));
}

template <class T>
void PrimitiveBuilder<T>::append(T value) {
  values_.push_back(value);
  validity_.append(true);
}

template <class T>
void PrimitiveBuilder<T>::append_null() {
  // A null slot still takes a zeroed value, keeping one value per slot.
  values_.push_back(T{});
  validity_.append(false);
}

template <class T>
ArrayPtr PrimitiveBuilder<T>::finish() {
  struct Buffers {
    AlignedVector<uint8_t> validity;
    AlignedVector<T> values;
  };
  const int64_t length = validity_.length();
  const int64_t nulls = validity_.null_count();
  auto owned = std::make_shared<Buffers>(Buffers{validity_.finish(), std::move(values_)});
  values_ = {};
  auto out = std::make_shared<ArrayData>();
  out->type = type_of(type_id_of<T>);
  out->length = length;
  out->null_count = nulls;
  out->buffers = {owned->validity.empty() ? nullptr : owned->validity.data(),
                  buffer_of(owned->values)};
  out->owner = std::move(owned);
  return out;
}

// These are the only instantiations, matching the extern declarations.
template class PrimitiveBuilder<int32_t>;
template class PrimitiveBuilder<int64_t>;
template class PrimitiveBuilder<double>;

Result<ArrayPtr> make_null_array(const DataTypePtr& type, int64_t length) {
  if (length < 0) return Error::invalid("negative length");
  // The generic lambda fills any builder type with append_null calls.
  const auto fill = [&](auto& builder) {
    builder.reserve(length);
    for (int64_t i = 0; i < length; ++i) builder.append_null();
  };
  // A missing type maps to Other and takes the error branch.
  switch (type ? type->id : TypeId::Other) {
    case TypeId::Null: {
      // Null arrays carry no buffers; every slot counts as null.
      auto out = std::make_shared<ArrayData>();
      out->type = type;
      out->length = length;
      out->null_count = length;
      return ArrayPtr(std::move(out));
    }
    case TypeId::Utf8: {
      StringBuilder b;
      fill(b);
      return b.finish();
    }
    // clang-format off
    case TypeId::Int32: { Int32Builder b; fill(b); return b.finish(); }
    case TypeId::Int64: { Int64Builder b; fill(b); return b.finish(); }
    case TypeId::Float64: { Float64Builder b; fill(b); return b.finish(); }
    // clang-format on
    default:
      return Error::invalid("cannot build a null array of type " +
                            (type ? type->to_string() : std::string("?")));
  }
}

}  // namespace kestrano::arrow
