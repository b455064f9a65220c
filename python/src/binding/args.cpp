/*
 * Matches fast-call arguments to a Signature and converts Python values into C++ strings, flags
 * and integers, raising TypeErrors worded like CPython's own. parse_args fills one borrowed slot
 * per parameter. The to_* converters then read those slots, and on failure add_processing_note
 * appends "while processing '<param>'" to the pending exception. The item_* converters raise
 * without the note, so inside sequence iteration the note is added once for the whole sequence.
 */
#include "binding/args.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/panic.h"

namespace kestrano::py {

namespace {

// Function name with "()", the prefix of every argument error.
std::string callee(const Signature& sig) { return std::string(sig.function) + "()"; }

std::string quoted_list(const std::vector<const char*>& names) {
  // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // The comma appears only for three or more names, so two names read "'a' and 'b'".
      if (names.size() > 2) out += ",";
      out += (i + 1 == names.size()) ? " and " : " ";
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

// Example: one missing `dst` in DecodeStream.to_parquet gives "DecodeStream.to_parquet() missing 1
// required positional argument: 'dst'".
void set_missing(const Signature& sig, const std::vector<const char*>& missing, const char* kind) {
  const std::string message =
      callee(sig) + " missing " + std::to_string(missing.size()) + " required " + kind + " " +
      (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing);
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

// The view points into the str's cached UTF-8 buffer and stays valid while the str lives. A name
// that cannot be encoded yields an empty view with its error cleared, so it matches no non-empty
// parameter name.
std::string_view utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return {};
  }
  return {data, static_cast<size_t>(size)};
}

}  // namespace

bool parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                std::span<PyObject*> out) {
  // A slot count that differs from the signature is a mistake in the calling code, not in the
  // user's arguments, so it panics instead of raising TypeError.
  if (out.size() != sig.arity()) {
    KESTRANO_PANIC(callee(sig) + " has " + std::to_string(sig.arity()) + " parameters but " +
                   std::to_string(out.size()) + " argument slots");
  }
  const size_t npos = sig.positional.size();
  const size_t nkw = sig.keyword_only.size();
  // Nulled first, so nullptr marks a parameter not given and a duplicate keyword can be detected.
  std::fill(out.begin(), out.end(), nullptr);

  // Example: one positional parameter, required, and nargs 2 gives "… takes 1 positional arguments
  // but 2 were given". With some optional ones it reads "takes from <required> to <npos>".
  if (static_cast<size_t>(nargs) > npos) {
    size_t required = 0;
    for (const Param& p : sig.positional) required += p.required ? 1 : 0;
    const std::string given = std::to_string(nargs) + (nargs == 1 ? " was" : " were");
    std::string message;
    if (required == npos) {
      message = callee(sig) + " takes " + std::to_string(npos) + " positional arguments but " +
                given + " given";
    } else {
      message = callee(sig) + " takes from " + std::to_string(required) + " to " +
                std::to_string(npos) + " positional arguments but " + given + " given";
    }
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

  std::vector<const char*> positional_only_as_keyword;
  // In a fast call the keyword values follow the positional ones in `args`, in the order of
  // kwnames.
  const Py_ssize_t nkwargs = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkwargs; ++k) {
    PyObject* name_obj = PyTuple_GetItem(kwnames, k);
    PyObject* value = args[nargs + k];
    const std::string_view name = utf8_of(name_obj);
    bool matched = false;
    for (size_t i = 0; i < npos && !matched; ++i) {
      if (name != sig.positional[i].name) continue;
      matched = true;
      // Positional-only names given by keyword are collected, and all of them are reported
      // together after the loop.
      if (i < sig.positional_only) {
        positional_only_as_keyword.push_back(sig.positional[i].name);
      } else if (out[i] != nullptr) {
        const std::string message = callee(sig) + " got multiple values for argument '" +
                                    std::string(name) + "'";
        PyErr_SetString(PyExc_TypeError, message.c_str());
        return false;
      } else {
        out[i] = value;
      }
    }
    for (size_t j = 0; j < nkw && !matched; ++j) {
      if (name != sig.keyword_only[j].name) continue;
      matched = true;
      out[npos + j] = value;
    }
    if (!matched) {
      // Formatted from the name object, which may not be encodable as UTF-8.
      Ref message(PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'",
                                       callee(sig).c_str(), name_obj));
      // If the message cannot be built, the formatting error is left set instead.
      if (message) PyErr_SetObject(PyExc_TypeError, message.get());
      return false;
    }
  }
  // Checked only after every keyword has been looked at, so an unexpected or duplicate keyword is
  // reported first.
  if (!positional_only_as_keyword.empty()) {
    std::string names;
    for (size_t i = 0; i < positional_only_as_keyword.size(); ++i) {
      if (i > 0) names += ", ";
      names += positional_only_as_keyword[i];
    }
    const std::string message =
        callee(sig) + " got some positional-only arguments passed as keyword arguments: " + names;
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }

  // Missing positional parameters are reported before missing keyword-only ones. The same vector
  // is reused, since it is empty when the keyword loop starts.
  std::vector<const char*> missing;
  for (size_t i = 0; i < npos; ++i) {
    if (sig.positional[i].required && out[i] == nullptr) missing.push_back(sig.positional[i].name);
  }
  if (!missing.empty()) {
    set_missing(sig, missing, "positional");
    return false;
  }
  for (size_t j = 0; j < nkw; ++j) {
    if (sig.keyword_only[j].required && out[npos + j] == nullptr) {
      missing.push_back(sig.keyword_only[j].name);
    }
  }
  if (!missing.empty()) {
    set_missing(sig, missing, "keyword");
    return false;
  }
  return true;
}

// Does nothing when no exception is pending. The note is added through the exception's add_note
// method. A failure there is dropped, so the original exception is restored unchanged.
void add_processing_note(const char* param) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    const std::string note = std::string("while processing '") + param + "'";
    PyObject* result = PyObject_CallMethod(value, "add_note", "s", note.c_str());
    if (result == nullptr) {
      PyErr_Clear();  // a failing note is ignored
    } else {
      Py_DECREF(result);
    }
    // Normalising may produce a fresh value, so the traceback is attached to it before the
    // exception is restored.
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  }
  PyErr_Restore(type, value, traceback);
}

void set_type_mismatch(PyObject* obj, const char* expected) {
  if (obj != Py_None) {
    set_object_type_mismatch(obj, expected);
    return;
  }
  const std::string message = std::string("'None' is not an instance of '") + expected + "'";
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

void set_object_type_mismatch(PyObject* obj, const char* expected) {
  // Built by appending: GCC 12 misreports a literal prepended to a temporary
  // (-Wrestrict).
  std::string message = "'";
  message += type_name(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  message += "' object is not an instance of '";
  message += expected;
  message += "'";
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

// A str that cannot be encoded as UTF-8 (for example one with lone surrogates) leaves the encoding
// error set.
bool item_text(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    set_type_mismatch(obj, "str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool item_i32(PyObject* obj, int32_t& out) {
  // PyNumber_Index accepts int and objects with __index__, and refuses float with a TypeError.
  Ref index(PyNumber_Index(obj));
  if (!index) return false;
  const long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred()) return false;
  // Example: 2**31 = 2147483648 exceeds INT32_MAX and raises OverflowError here. Values beyond
  // long long have already failed in PyLong_AsLongLong with its own OverflowError.
  if (value < INT32_MIN || value > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to a 32-bit integer");
    return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

bool to_text(PyObject* obj, const char* param, std::string& out) {
  if (item_text(obj, out)) return true;
  add_processing_note(param);
  return false;
}

namespace {

// numpy's boolean scalar type (numpy.bool_, named "bool" in numpy 2).
bool is_numpy_bool(PyObject* obj) {
  // Recognises numpy's bool by its type's __module__ and name, so numpy is never imported here.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  Ref module(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(module.get()) || utf8_of(module.get()) != "numpy") return false;
  const std::string name = type_name(type);
  return name == "bool" || name == "bool_";
}

}  // namespace

bool to_flag(PyObject* obj, const char* param, bool& out) {
  // Only True, False and numpy's bool are accepted. Ints such as 1, and other truthy objects, are
  // refused.
  if (obj == Py_True || obj == Py_False) {
    out = obj == Py_True;
    return true;
  }
  if (is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) {
      add_processing_note(param);
      return false;
    }
    out = truth != 0;
    return true;
  }
  set_type_mismatch(obj, "bool");
  add_processing_note(param);
  return false;
}

bool to_i32(PyObject* obj, const char* param, int32_t& out) {
  if (item_i32(obj, out)) return true;
  add_processing_note(param);
  return false;
}

bool to_u64(PyObject* obj, const char* param, uint64_t& out) {
  Ref index(PyNumber_Index(obj));
  if (index) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // -1 is also the error return, so an error is told apart by PyErr_Occurred. A negative int
    // fails here with OverflowError.
    if (!(value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      out = value;
      return true;
    }
  }
  add_processing_note(param);
  return false;
}

bool to_optional_i32(PyObject* obj, const char* param, std::optional<int32_t>& out) {
  out.reset();
  // nullptr is a parameter left out by parse_args; None is an explicit "not set".
  if (obj == nullptr || obj == Py_None) return true;
  int32_t value = 0;
  if (!to_i32(obj, param, value)) return false;
  out = value;
  return true;
}

bool to_optional_text(PyObject* obj, const char* param, std::optional<std::string>& out) {
  out.reset();
  if (obj == nullptr || obj == Py_None) return true;
  std::string value;
  if (!to_text(obj, param, value)) return false;
  out = std::move(value);
  return true;
}

bool check_sequence(PyObject* obj, const char* param) {
  // A str is itself a sequence (of characters), so it is refused explicitly before the general
  // sequence check.
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    add_processing_note(param);
    return false;
  }
  // Mappings and sets are not sequences and are refused here.
  if (!PySequence_Check(obj)) {
    set_object_type_mismatch(obj, "Sequence");
    add_processing_note(param);
    return false;
  }
  return true;
}

}  // namespace kestrano::py
