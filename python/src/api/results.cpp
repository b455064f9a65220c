// Result dicts (see results.h).
#include "api/results.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "api/str_cache.h"
#include "base/panic.h"
#include "binding/signals.h"

namespace kestrano::py {
namespace {

// The fixed dict keys, interned once per process.
struct Keys {
  PyObject* vin;
  PyObject* wmi;
  PyObject* descriptor;
  PyObject* model_year;
  PyObject* error_codes;
  PyObject* check_digit_valid;
  PyObject* corrected_vin;
  PyObject* attributes;
  PyObject* elements;
  PyObject* group_name;
  PyObject* variable;
  PyObject* value;
  PyObject* element_id;
  PyObject* attribute_id;
  PyObject* code;
  PyObject* data_type;
  PyObject* decode;
  PyObject* source;
  PyObject* pattern_id;
  PyObject* vin_schema_id;
  PyObject* keys;
  PyObject* created_on;
  PyObject* wmi_id;
  PyObject* to_be_qced;
};

const Keys& keys() {
  static const Keys k = {
      interned_key("vin"),           interned_key("wmi"),
      interned_key("descriptor"),    interned_key("model_year"),
      interned_key("error_codes"),   interned_key("check_digit_valid"),
      interned_key("corrected_vin"), interned_key("attributes"),
      interned_key("elements"),      interned_key("group_name"),
      interned_key("variable"),      interned_key("value"),
      interned_key("element_id"),    interned_key("attribute_id"),
      interned_key("code"),          interned_key("data_type"),
      interned_key("decode"),        interned_key("source"),
      interned_key("pattern_id"),    interned_key("vin_schema_id"),
      interned_key("keys"),          interned_key("created_on"),
      interned_key("wmi_id"),        interned_key("to_be_qced"),
  };
  return k;
}

// The converters hold the interpreter lock throughout, so they release
// their references on the spot (no deferred release) through this owner.
class Owned {
 public:
  explicit Owned(PyObject* owned) : obj_(owned) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Py_XDECREF(obj_); }
  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }

 private:
  PyObject* obj_;
};

// Stores a new reference under a key (consuming it); false with the
// exception set on failure.
bool put(PyObject* dict, PyObject* key, PyObject* value) {
  const int status = PyDict_SetItem(dict, key, value);
  Py_DECREF(value);
  return status == 0;
}

PyObject* bool_object(bool value) {
  PyObject* b = value ? Py_True : Py_False;
  Py_INCREF(b);
  return b;
}

template <class T>
PyObject* optional_int(const std::optional<T>& value) {
  if (value) return new_int(*value).release();
  Py_INCREF(Py_None);
  return Py_None;
}

// The seven members both shapes start with.
template <class Result>
bool put_header(PyObject* dict, const Result& r) {
  const Keys& k = keys();
  if (!put(dict, k.vin, new_str(r.vin).release()) || !put(dict, k.wmi, new_str(r.wmi).release()) ||
      !put(dict, k.descriptor, new_str(r.descriptor).release()) ||
      !put(dict, k.model_year, optional_int(r.model_year))) {
    return false;
  }
  Owned codes(new_list(static_cast<Py_ssize_t>(r.error_codes.size())).release());
  for (size_t i = 0; i < r.error_codes.size(); ++i) {
    PyList_SetItem(codes.get(), static_cast<Py_ssize_t>(i), new_uint(r.error_codes[i]).release());
  }
  return put(dict, k.error_codes, codes.release()) &&
         put(dict, k.check_digit_valid, bool_object(r.check_digit_valid)) &&
         put(dict, k.corrected_vin, new_str(r.corrected_vin).release());
}

// The 15 keys of an element dict, in order, each mapped to None. Every
// element dict starts as a copy of it (keys table and all, so it is never
// resized) and gets its values stored over the Nones. Created once per
// process, never changed.
PyObject* element_template() {
  static PyObject* const t = [] {
    const Keys& k = keys();
    Owned d(new_dict().release());
    for (PyObject* key : {k.group_name, k.variable, k.value, k.element_id, k.attribute_id, k.code,
                          k.data_type, k.decode, k.source, k.pattern_id, k.vin_schema_id, k.keys,
                          k.created_on, k.wmi_id, k.to_be_qced}) {
      if (PyDict_SetItem(d.get(), key, Py_None) != 0) {
        PyErr_WriteUnraisable(nullptr);
        KESTRANO_PANIC("could not build the element dict template");
      }
    }
    return d.release();
  }();
  return t;
}

// An element's source: one of the decoder's static texts, or (a source it
// composed) an owned one.
PyObject* source_text(StrCache& cache, const Text& source) {
  return source.is_owned() ? cache.recent(source.view()) : cache.name(source.view());
}

PyObject* element_dict(StrCache& cache, const DecodedElement& e, bool share) {
  // Element ids are never negative in a decode; such an element would get
  // strs of its own.
  std::array<Ref, 5> own;
  std::array<PyObject*, 5> texts;
  if (e.element_id >= 0) {
    texts = cache.element_texts(e);
  } else {
    own = {new_str(e.group_name), new_str(e.variable), new_str(e.code), new_str(e.data_type),
           new_str(e.decode)};
    for (size_t i = 0; i < 5; ++i) texts[i] = own[i].get();
  }
  Owned dict(checked(PyDict_Copy(element_template())));
  PyObject* d = dict.get();
  const Keys& k = keys();
  auto texts_ref = [&](size_t i) {
    Py_INCREF(texts[i]);
    return texts[i];
  };
  const bool ok = put(d, k.group_name, texts_ref(0)) && put(d, k.variable, texts_ref(1)) &&
                  put(d, k.value, cache.text(e.value, share)) &&
                  put(d, k.element_id, new_int(e.element_id).release()) &&
                  put(d, k.attribute_id, cache.text(e.attribute_id, share)) &&
                  put(d, k.code, texts_ref(2)) && put(d, k.data_type, texts_ref(3)) &&
                  put(d, k.decode, texts_ref(4)) &&
                  put(d, k.source, source_text(cache, e.source)) &&
                  put(d, k.pattern_id, optional_int(e.pattern_id)) &&
                  put(d, k.vin_schema_id, optional_int(e.vin_schema_id)) &&
                  put(d, k.keys, cache.text(e.keys, share)) &&
                  put(d, k.created_on, optional_int(e.created_on)) &&
                  put(d, k.wmi_id, optional_int(e.wmi_id)) &&
                  put(d, k.to_be_qced, bool_object(e.to_be_qced));
  return ok ? dict.release() : nullptr;
}

PyObject* flat_dict(StrCache& cache, const FlatResult& r, bool share) {
  Owned dict(new_dict().release());
  if (!put_header(dict.get(), r)) return nullptr;
  Owned attributes(new_dict().release());
  for (const FlatAttribute& a : r.attributes) {
    Owned name(cache.name(a.variable));
    PyObject* value;
    if (const auto* single = std::get_if<Text>(&a.value)) {
      value = cache.text(*single, share);
    } else {
      const auto& texts = std::get<std::vector<Text>>(a.value);
      Owned list(new_list(static_cast<Py_ssize_t>(texts.size())).release());
      for (size_t i = 0; i < texts.size(); ++i) {
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), cache.text(texts[i], share));
      }
      value = list.release();
    }
    if (!put(attributes.get(), name.get(), value)) return nullptr;
  }
  if (!put(dict.get(), keys().attributes, attributes.release())) return nullptr;
  return dict.release();
}

PyObject* full_dict(StrCache& cache, const DecodeResult& r, bool share) {
  Owned dict(new_dict().release());
  if (!put_header(dict.get(), r)) return nullptr;
  Owned elements(new_list(static_cast<Py_ssize_t>(r.elements.size())).release());
  for (size_t i = 0; i < r.elements.size(); ++i) {
    PyObject* element = element_dict(cache, r.elements[i], share);
    if (element == nullptr) return nullptr;
    PyList_SetItem(elements.get(), static_cast<Py_ssize_t>(i), element);
  }
  if (!put(dict.get(), keys().elements, elements.release())) return nullptr;
  return dict.release();
}

// ---- reading a batch ahead ----------------------------------------------
//
// A batch's results were built on the worker threads and are read here once,
// most of them from memory: each is a handful of separate heap blocks. While
// result k is converted, the blocks of result k + FAR are requested, and the
// cache slots and owned texts of result k + NEAR (whose blocks have arrived
// by then), so that the conversion rarely waits for memory.
constexpr size_t FAR = 4;
constexpr size_t NEAR = 2;

void prefetch_bytes(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  for (size_t i = 0; i < size; i += 64) __builtin_prefetch(p + i);
}

template <class Result>
void prefetch_header(const Result& r) {
  prefetch_bytes(r.error_codes.data(), r.error_codes.size() * sizeof(uint32_t));
  __builtin_prefetch(r.vin.data());
  __builtin_prefetch(r.descriptor.data());
  __builtin_prefetch(r.corrected_vin.data());
}

void prefetch_far(const FlatResult& r) {
  prefetch_header(r);
  prefetch_bytes(r.attributes.data(), r.attributes.size() * sizeof(FlatAttribute));
}

void prefetch_near(const StrCache& cache, const FlatResult& r) {
  for (const FlatAttribute& a : r.attributes) {
    if (const auto* single = std::get_if<Text>(&a.value)) cache.prefetch(*single);
  }
}

void prefetch_far(const DecodeResult& r) {
  prefetch_header(r);
  prefetch_bytes(r.elements.data(), r.elements.size() * sizeof(DecodedElement));
}

void prefetch_near(const StrCache& cache, const DecodeResult& r) {
  for (const DecodedElement& e : r.elements) {
    cache.prefetch(e.value);
    cache.prefetch(e.attribute_id);
    cache.prefetch(e.keys);
  }
}

template <class Result, class Convert>
Ref results_to_list(const std::vector<Result>& results, const Convert& convert) {
  StrCache& cache = thread_str_cache();
  const size_t n = results.size();
  Owned list(new_list(static_cast<Py_ssize_t>(n)).release());
  for (size_t k = 0; k < n; ++k) {
    // Ctrl-C while a large list is built.
    if (k % 2048 == 2047 && !run_signal_handlers()) return Ref();
    if (k + FAR < n) prefetch_far(results[k + FAR]);
    if (k + NEAR < n) prefetch_near(cache, results[k + NEAR]);
    PyObject* dict = convert(cache, results[k], true);
    if (dict == nullptr) return Ref();
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), dict);
  }
  return Ref(list.release());
}

}  // namespace

Ref element_to_dict(const DecodedElement& e) {
  return Ref(element_dict(thread_str_cache(), e, false));
}

Ref flat_result_to_dict(const FlatResult& r) {
  return Ref(flat_dict(thread_str_cache(), r, false));
}

Ref decode_result_to_dict(const DecodeResult& r) {
  return Ref(full_dict(thread_str_cache(), r, false));
}

Ref flat_results_to_list(const std::vector<FlatResult>& results) {
  return results_to_list(results, flat_dict);
}

Ref decode_results_to_list(const std::vector<DecodeResult>& results) {
  return results_to_list(results, full_dict);
}

}  // namespace kestrano::py
