// Structural and content validation of ArrayData.
#include "arrow/validate.h"

#include <cstring>
#include <limits>
#include <string>

#include "arrow/array_view.h"
#include "arrow/format.h"

namespace kestrano::arrow {
namespace {

// Overflow of offset + length is tested as offset > kMax - length, which cannot itself overflow.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Every message starts with the type's display name, e.g. "Utf8 array: negative length -1". It
// dereferences a.type, so validate checks for a null type before calling it.
Error fail(const ArrayData& a, const std::string& what) {
  return Error::invalid(a.type->to_string() + " array: " + what);
}

std::string n(int64_t v) { return std::to_string(v); }

bool same_type(const DataTypePtr& a, const DataTypePtr& b) {
  // Equal pointers cover the case where both are null. Otherwise both must be set and structurally
  // equal.
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

// Number of buffers the C interface gives each type (views: at least).
int64_t expected_buffers(const DataType& t) {
  // Views need at least 3 buffers (validity, views and the sizes buffer with no data buffers). -1
  // for Other means the count is not checked.
  switch (t.id) {
    case TypeId::Null: return 0;
    case TypeId::Struct: return 1;
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::BinaryView:
    case TypeId::Utf8View: return 3;
    case TypeId::Other: return -1;
    default: return 2;
  }
}

template <class Offset>
Status check_offsets(const ArrayData& a) {
  // An empty array returns before anything is read, so its offsets buffer may be null.
  if (a.length == 0) return ok_status();
  if (a.buffers[1] == nullptr) return fail(a, "offsets buffer is missing");
  Offset previous = load<Offset>(a.buffers[1], a.offset);
  if (previous < 0) return fail(a, "first offset " + n(previous) + " is negative");
  const Offset first = previous;
  // Reads length + 1 offsets starting at a.offset, and checks null slots too.
  for (int64_t i = 1; i <= a.length; ++i) {
    const Offset next = load<Offset>(a.buffers[1], a.offset + i);
    if (next < previous) {
      return fail(a, "offsets decrease at slot " + n(i - 1) + " (" + n(previous) + " then " +
                         n(next) + ")");
    }
    previous = next;
  }
  // A data buffer is needed only if the offsets span some bytes. Offsets 0, 0, 0 allow a null data
  // buffer.
  if (previous > first && a.buffers[2] == nullptr) return fail(a, "data buffer is missing");
  return ok_status();
}

Status check_views(const ArrayData& a) {
  const int64_t variadic = static_cast<int64_t>(a.buffers.size()) - 3;
  const void* sizes = a.buffers.back();
  // The sizes are the last buffer. They are checked before the views because the view bounds below
  // are measured against them.
  if (variadic > 0 && sizes == nullptr) return fail(a, "variadic sizes buffer is missing");
  for (int64_t k = 0; k < variadic; ++k) {
    const int64_t size = load<int64_t>(sizes, k);
    if (size < 0) return fail(a, "data buffer " + n(k) + " has negative size " + n(size));
    if (size > 0 && a.buffers[2 + k] == nullptr)
      return fail(a, "data buffer " + n(k) + " is missing");
  }
  if (a.length == 0) return ok_status();
  if (a.buffers[1] == nullptr) return fail(a, "views buffer is missing");
  for (int64_t i = 0; i < a.length; ++i) {
    if (!a.is_valid(i)) continue;
    const auto* view = static_cast<const uint8_t*>(a.buffers[1]) + 16 * (a.offset + i);
    int32_t length, index, offset;
    std::memcpy(&length, view, 4);
    if (length < 0) return fail(a, "view " + n(i) + " has negative length " + n(length));
    // Strings of at most 12 bytes sit inside the 16-byte view and reference no data buffer.
    if (length <= 12) continue;
    std::memcpy(&index, view + 8, 4);
    std::memcpy(&offset, view + 12, 4);
    if (index < 0 || index >= variadic) {
      return fail(a, "view " + n(i) + " names data buffer " + n(index) + " of " + n(variadic));
    }
    // The sum is widened to int64 so that two int32s cannot overflow. For example, offset 10 with
    // length 20 needs a buffer size of at least 30.
    if (offset < 0 || int64_t{offset} + length > load<int64_t>(sizes, index)) {
      return fail(a, "view " + n(i) + " (offset " + n(offset) + ", length " + n(length) +
                         ") runs past the end of data buffer " + n(index));
    }
  }
  return ok_status();
}

Status check_indices(const ArrayData& a) {
  const int64_t size = a.dictionary->length;
  for (int64_t i = 0; i < a.length; ++i) {
    if (!a.is_valid(i)) continue;
    // An index that integer_at cannot read counts as out of range, just like a negative one or one
    // equal to or above the dictionary's length.
    const auto index = integer_at(a, i);
    if (!index || *index < 0 || *index >= size) {
      return fail(a,
                  "index at slot " + n(i) + " is outside a dictionary of " + n(size) + " values");
    }
  }
  return ok_status();
}

Status validate(const ArrayData& a, int depth) {
  if (a.type == nullptr) return Error::invalid("array has no type");
  // Each level of recursion adds one to depth, so deeply nested or cyclic-looking input stops here
  // instead of exhausting the stack.
  if (depth > kMaxNesting) return Error::invalid("array nesting is deeper than " + n(kMaxNesting));
  const DataType& t = *a.type;
  if (a.length < 0) return fail(a, "negative length " + n(a.length));
  if (a.offset < 0) return fail(a, "negative offset " + n(a.offset));
  // After this check, offset + length fits in int64 and later sums of the two cannot overflow.
  if (a.offset > kMax - a.length) return fail(a, "offset + length overflows");
  const auto buffers = static_cast<int64_t>(a.buffers.size());
  const int64_t expected = expected_buffers(t);
  // The buffer count is settled before any buffers[i] is read below. The checks that follow index
  // buffers[0] through buffers[2] and the last buffer without further bounds checks.
  if (is_view(t.id) ? buffers < expected : (expected >= 0 && buffers != expected)) {
    return fail(a, "expected " + std::string(is_view(t.id) ? "at least " : "") + n(expected) +
                       " buffers, got " + n(buffers));
  }
  // Only Struct and Other have child arrays, one for each child field of the type.
  const size_t children = (t.id == TypeId::Struct || t.id == TypeId::Other) ? t.children.size() : 0;
  if (a.children.size() != children) {
    return fail(a, "expected " + n(static_cast<int64_t>(children)) + " children, got " +
                       n(static_cast<int64_t>(a.children.size())));
  }
  for (const auto& child : a.children) {
    if (child == nullptr) return fail(a, "a child array is missing");
  }
  if ((t.id == TypeId::Dictionary) != (a.dictionary != nullptr)) {
    return fail(a, t.id == TypeId::Dictionary ? "dictionary is missing" : "unexpected dictionary");
  }
  // For Other, the buffers and null count are never read, so only the children are checked.
  if (t.id == TypeId::Other) {
    for (const auto& child : a.children) {
      if (auto s = validate(*child, depth + 1); !s.ok()) return s;
    }
    return ok_status();
  }
  if (t.id != TypeId::Null) {
    if (a.null_count < -1 || a.null_count > a.length) {
      return fail(a, "null count " + n(a.null_count) + " is impossible for length " + n(a.length));
    }
    // A missing validity bitmap is allowed only when there are no nulls.
    if (a.buffers[0] == nullptr && a.null_count > 0) {
      return fail(a, n(a.null_count) + " nulls without a validity bitmap");
    }
  }

  switch (t.id) {
    case TypeId::Null: return ok_status();
    case TypeId::Binary:
    case TypeId::Utf8: return check_offsets<int32_t>(a);
    case TypeId::LargeBinary:
    case TypeId::LargeUtf8: return check_offsets<int64_t>(a);
    case TypeId::BinaryView:
    case TypeId::Utf8View: return check_views(a);
    case TypeId::FixedSizeBinary:
      if (t.byte_width < 0) return fail(a, "negative byte width");
      // The byte offset of the last slot, (offset + length) × byte_width, must fit in int64. For a
      // width of 16, offset + length may be at most kMax / 16.
      if (t.byte_width > 0 && a.offset + a.length > kMax / t.byte_width) {
        return fail(a, "offset + length overflows");
      }
      // A width of 0 needs no data buffer.
      if (a.length > 0 && t.byte_width > 0 && a.buffers[1] == nullptr) {
        return fail(a, "data buffer is missing");
      }
      return ok_status();
    case TypeId::Dictionary: {
      if (t.index_type == nullptr || !is_integer(t.index_type->id) || t.value_type == nullptr) {
        return fail(a, "a dictionary needs an integer index type and a value type");
      }
      if (!same_type(a.dictionary->type, t.value_type)) {
        return fail(a, "dictionary holds " +
                           (a.dictionary->type ? a.dictionary->type->to_string() : "?") +
                           " values, but the type says " + t.value_type->to_string());
      }
      if (a.length > 0 && a.buffers[1] == nullptr) return fail(a, "indices buffer is missing");
      // The dictionary is validated before the indices, so the length that check_indices compares
      // against has been checked.
      if (auto s = validate(*a.dictionary, depth + 1); !s.ok()) return s;
      return check_indices(a);
    }
    case TypeId::Struct:
      for (size_t i = 0; i < a.children.size(); ++i) {
        const ArrayData& child = *a.children[i];
        if (t.children[i] == nullptr || !same_type(child.type, t.children[i]->type)) {
          return fail(a, "child " + n(static_cast<int64_t>(i)) + " does not have its field's type");
        }
        // The struct's offset applies to its children, so with offset 2 and length 3 each child
        // needs at least 5 slots.
        if (child.length < a.offset + a.length) {
          return fail(a, "child " + n(static_cast<int64_t>(i)) + " has " + n(child.length) +
                             " slots, fewer than the struct's offset + length " +
                             n(a.offset + a.length));
        }
        if (auto s = validate(child, depth + 1); !s.ok()) return s;
      }
      return ok_status();
    default:  // Boolean, integers, floats
      if (a.length > 0 && a.buffers[1] == nullptr) return fail(a, "values buffer is missing");
      return ok_status();
  }
}

}  // namespace

Status validate_array(const ArrayData& array) { return validate(array, 0); }

}  // namespace kestrano::arrow
