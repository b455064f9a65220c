// Argument extraction for fast calls with keywords, and the converters of
// str, flag, integer and sequence parameters. Every failed conversion carries
// the note "while processing '<parameter>'".
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/py.h"

namespace kestrano::py {

struct Param {
  const char* name;
  bool required;
};

struct Signature {
  const char* function;  // "decode", or "DecodeStream.to_parquet" for a method
  std::span<const Param> positional;
  size_t positional_only = 0;
  std::span<const Param> keyword_only = {};

  // The number of parameters: one output slot each.
  size_t arity() const { return positional.size() + keyword_only.size(); }
};

// Matches positional and keyword arguments to the signature's parameters.
// `out` holds one slot per parameter (positional ones first, then keyword-only
// ones); each receives a borrowed reference, or nullptr when not given.
// Returns false with a TypeError set on a mismatch. Slots that do not match
// the signature's arity are a defect of the caller: a panic.
bool parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                std::span<PyObject*> out);

// Adds the note "while processing '<param>'" to the pending exception.
void add_processing_note(const char* param);

// Sets "'<type>' object is not an instance of '<expected>'", or for None
// "'None' is not an instance of '<expected>'".
void set_type_mismatch(PyObject* obj, const char* expected);
// The same without the None form: None is named by its type, 'NoneType'.
void set_object_type_mismatch(PyObject* obj, const char* expected);

// Converters: return false with an exception (and its note) set.
bool to_text(PyObject* obj, const char* param, std::string& out);
bool to_flag(PyObject* obj, const char* param, bool& out);
bool to_i32(PyObject* obj, const char* param, int32_t& out);
bool to_u64(PyObject* obj, const char* param, uint64_t& out);
// None or absent (nullptr) give none.
bool to_optional_i32(PyObject* obj, const char* param, std::optional<int32_t>& out);
bool to_optional_text(PyObject* obj, const char* param, std::optional<std::string>& out);

// Sequence parameters: a str is refused, a non-sequence is refused, then the
// object is iterated and `item` converts each element (returning false with an
// exception set on failure). `size_hint` receives the length when known.
template <class Item>
bool for_each_in_sequence(PyObject* obj, const char* param, Item&& item,
                          size_t* size_hint = nullptr);

bool check_sequence(PyObject* obj, const char* param);

// Reserves room for a sequence's reported length. The length is only a hint
// (an object may report any number): room that cannot be had is not reserved.
template <class T>
void reserve_hint(std::vector<T>& out, size_t hint) {
  try {
    out.reserve(hint);
  } catch (const std::length_error&) {
  } catch (const std::bad_alloc&) {
  }
}

template <class Item>
bool for_each_in_sequence(PyObject* obj, const char* param, Item&& item, size_t* size_hint) {
  if (!check_sequence(obj, param)) return false;
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) PyErr_Clear();
  if (size_hint != nullptr) *size_hint = n < 0 ? 0 : static_cast<size_t>(n);
  Ref iter(PyObject_GetIter(obj));
  if (!iter) {
    add_processing_note(param);
    return false;
  }
  while (true) {
    Ref next(PyIter_Next(iter.get()));
    if (!next) break;
    if (!item(next.get())) {
      add_processing_note(param);
      return false;
    }
  }
  if (PyErr_Occurred()) {
    add_processing_note(param);
    return false;
  }
  return true;
}

// Item converters without the note (for use inside for_each_in_sequence).
bool item_text(PyObject* obj, std::string& out);
bool item_i32(PyObject* obj, int32_t& out);

}  // namespace kestrano::py
