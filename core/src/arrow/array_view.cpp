// Typed value access for the string-like, integer and floating-point arrays.
#include "arrow/array_view.h"

#include <cmath>
#include <limits>

namespace kestrano::arrow {

// Splits the 16 bits into a sign (bit 15), a 5-bit exponent and a 10-bit mantissa.
double half_to_double(uint16_t bits) {
  const int sign = bits >> 15;
  const int exponent = (bits >> 10) & 0x1F;
  const int mantissa = bits & 0x3FF;
  double value;
  if (exponent == 0) {
    // A zero exponent means no implicit leading bit, so the value is mantissa × 2^-24. Example:
    // 0x0001 gives 2^-24.
    value = std::ldexp(mantissa, -24);  // zero and subnormals
  } else if (exponent == 0x1F) {
    // An all-ones exponent is infinity when the mantissa is zero and NaN otherwise.
    value = mantissa == 0 ? std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::quiet_NaN();
  } else {
    // Adding 1024 supplies the implicit leading bit, and 25 is the bias of 15 plus the 10 mantissa
    // bits. Example: 0x3C00 has exponent 15 and mantissa 0, so ldexp(1024, -10) gives 1.0.
    value = std::ldexp(mantissa + 1024, exponent - 25);
  }
  // Applying the sign last keeps 0x8000 as -0.0 rather than +0.0.
  return sign ? -value : value;
}

std::optional<int64_t> integer_at(const ArrayData& array, int64_t i) {
  const void* values = array.buffers[1];
  const int64_t slot = array.offset + i;
  // A dictionary array stores its integer indices in buffer 1, so the index type picks the load
  // width.
  const TypeId id = array.type->id == TypeId::Dictionary && array.type->index_type
                        ? array.type->index_type->id
                        : array.type->id;
  switch (id) {
    case TypeId::Int8: return load<int8_t>(values, slot);
    case TypeId::Int16: return load<int16_t>(values, slot);
    case TypeId::Int32: return load<int32_t>(values, slot);
    case TypeId::Int64: return load<int64_t>(values, slot);
    case TypeId::UInt8: return load<uint8_t>(values, slot);
    case TypeId::UInt16: return load<uint16_t>(values, slot);
    case TypeId::UInt32: return load<uint32_t>(values, slot);
    case TypeId::UInt64: {
      const uint64_t v = load<uint64_t>(values, slot);
      // Values from 2^63 upward do not fit int64 and give nullopt instead of wrapping negative.
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(v);
    }
    default: return std::nullopt;
  }
}

double float_at(const ArrayData& array, int64_t i) {
  const void* values = array.buffers[1];
  const int64_t slot = array.offset + i;
  switch (array.type->id) {
    case TypeId::Float16: return half_to_double(load<uint16_t>(values, slot));
    case TypeId::Float32: return load<float>(values, slot);
    case TypeId::Float64: return load<double>(values, slot);
    // Any non-float type reads as NaN rather than failing.
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

Result<StringReader> StringReader::make(const ArrayData& array) {
  if (array.type == nullptr ||
      !(is_string_like(array.type->id) || array.type->id == TypeId::FixedSizeBinary)) {
    return Error::invalid("expected a string or binary array, got " +
                          (array.type ? array.type->to_string() : std::string("?")));
  }
  return StringReader(array);
}

std::string_view StringReader::view_value(int64_t slot) const {
  // Each view takes 16 bytes in buffer 1, and the first 4 bytes hold the value's length.
  const auto* view = static_cast<const uint8_t*>(array_->buffers[1]) + 16 * slot;
  int32_t length;
  std::memcpy(&length, view, 4);
  if (length <= 12) {
    // Inline: up to 12 bytes right after the length (a negative length only
    // in a null slot's garbage).
    return length < 0 ? std::string_view()
                      : std::string_view(reinterpret_cast<const char*>(view + 4), length);
  }
  // Longer values give a data-buffer index at bytes 8–11 and an offset at bytes 12–15; bytes 4–7
  // are not read here.
  int32_t index, offset;
  std::memcpy(&index, view + 8, 4);
  std::memcpy(&offset, view + 12, 4);
  // Buffers 0 and 1 are validity and views, and the last holds the int64 size of each variadic
  // data buffer. The buffers between them are the data buffers.
  const int64_t variadic = static_cast<int64_t>(array_->buffers.size()) - 3;
  // A bad index, a negative offset or a range past that buffer's recorded size reads as empty
  // instead of pointing outside the buffers.
  if (index < 0 || index >= variadic || offset < 0 ||
      int64_t{offset} + length > load<int64_t>(array_->buffers.back(), index)) {
    return {};
  }
  return {static_cast<const char*>(array_->buffers[2 + index]) + offset,
          static_cast<size_t>(length)};
}

std::string_view StringReader::value(int64_t i) const {
  const int64_t slot = array_->offset + i;
  // Buffer 2 holds the character data when present; fixed-size and view types do not use it.
  const auto* data =
      static_cast<const char*>(array_->buffers.size() > 2 ? array_->buffers[2] : nullptr);
  switch (array_->type->id) {
    case TypeId::Utf8:
    case TypeId::Binary: {
      // Slot i spans offsets [i, i+1). Example: offsets 0,3,3,8 give slot 2 the 5 bytes 3..8.
      const int32_t begin = load<int32_t>(array_->buffers[1], slot);
      const int32_t end = load<int32_t>(array_->buffers[1], slot + 1);
      // Equal offsets give an empty view without touching the data pointer.
      return end == begin ? std::string_view()
                          : std::string_view(data + begin, static_cast<size_t>(end - begin));
    }
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary: {
      const int64_t begin = load<int64_t>(array_->buffers[1], slot);
      const int64_t end = load<int64_t>(array_->buffers[1], slot + 1);
      return end == begin ? std::string_view()
                          : std::string_view(data + begin, static_cast<size_t>(end - begin));
    }
    case TypeId::Utf8View:
    case TypeId::BinaryView: return view_value(slot);
    case TypeId::FixedSizeBinary: {
      const int32_t width = array_->type->byte_width;
      // A zero width gives empty values without reading the buffer.
      if (width == 0) return {};
      // Values sit back to back, so slot s starts at byte s × width.
      return {static_cast<const char*>(array_->buffers[1]) + slot * width,
              static_cast<size_t>(width)};
    }
    default: return {};
  }
}

}  // namespace kestrano::arrow
