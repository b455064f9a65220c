// Result dicts (see results.h).
#include "api/results.h"

#include <array>
#include <vector>

#include "db/panic.h"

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

// Stores a new reference under a key; false with the exception set on failure.
bool put(PyObject* dict, PyObject* key, Ref value) {
  return PyDict_SetItem(dict, key, value.get()) == 0;
}

template <class T>
Ref optional_int(const std::optional<T>& value) {
  return value ? new_int(*value) : Ref::borrow(Py_None);
}

// ---- ElementStringCache -------------------------------------------------

// group_name, variable, code, data_type, decode of one element id.
struct ElementStrings {
  std::array<PyObject*, 5> text{};
  bool filled() const { return text[0] != nullptr; }
};

struct ElementStringCache {
  std::vector<ElementStrings> entries;
};

// Trivially destructible, so it stays readable after the thread's
// destructors ran: a use after destruction is detected, not undefined.
struct CacheSlot {
  ElementStringCache* cache = nullptr;
  bool destroyed = false;
};
thread_local CacheSlot t_slot;

// Its destructor runs when the thread exits.
struct CacheReaper {
  ~CacheReaper() { release_element_string_cache(); }
};
thread_local CacheReaper t_reaper;

ElementStringCache& thread_cache() {
  if (t_slot.destroyed) KESTRANO_PANIC("element string cache used after its thread exited");
  if (t_slot.cache == nullptr) {
    t_slot.cache = new ElementStringCache();
    static_cast<void>(&t_reaper);  // registers the thread-exit destructor
  }
  return *t_slot.cache;
}

std::array<Ref, 5> new_element_strings(const DecodedElement& e) {
  return {new_str(e.group_name), new_str(e.variable), new_str(e.code), new_str(e.data_type),
          new_str(e.decode)};
}

std::array<Ref, 5> element_strings(const DecodedElement& e) {
  if (e.element_id < 0) return new_element_strings(e);
  ElementStringCache& cache = thread_cache();
  const auto id = static_cast<size_t>(e.element_id);
  if (cache.entries.size() <= id) cache.entries.resize(id + 1);
  ElementStrings& entry = cache.entries[id];
  if (!entry.filled()) {
    std::array<Ref, 5> made = new_element_strings(e);
    for (size_t i = 0; i < 5; ++i) {
      Py_INCREF(made[i].get());
      entry.text[i] = made[i].get();
    }
    return made;
  }
  std::array<Ref, 5> out;
  for (size_t i = 0; i < 5; ++i) out[i] = Ref::borrow(entry.text[i]);
  return out;
}

// The seven members both shapes start with.
bool put_header(PyObject* dict, const std::string& vin, const std::string& wmi,
                const std::string& descriptor, const std::optional<int32_t>& model_year,
                const std::vector<uint32_t>& error_codes, bool check_digit_valid,
                const std::string& corrected_vin) {
  const Keys& k = keys();
  if (!put(dict, k.vin, new_str(vin)) || !put(dict, k.wmi, new_str(wmi)) ||
      !put(dict, k.descriptor, new_str(descriptor)) ||
      !put(dict, k.model_year, optional_int(model_year))) {
    return false;
  }
  Ref codes = new_list(static_cast<Py_ssize_t>(error_codes.size()));
  for (size_t i = 0; i < error_codes.size(); ++i) {
    PyList_SetItem(codes.get(), static_cast<Py_ssize_t>(i), new_uint(error_codes[i]).release());
  }
  return put(dict, k.error_codes, std::move(codes)) &&
         put(dict, k.check_digit_valid, new_bool(check_digit_valid)) &&
         put(dict, k.corrected_vin, new_str(corrected_vin));
}

}  // namespace

void release_element_string_cache() {
  t_slot.destroyed = true;
  ElementStringCache* cache = t_slot.cache;
  t_slot.cache = nullptr;
  if (cache == nullptr) return;
  for (ElementStrings& entry : cache->entries) {
    for (PyObject*& s : entry.text) {
      release(s);  // deferred when this thread does not hold the lock
      s = nullptr;
    }
  }
  delete cache;
}

Ref element_to_dict(const DecodedElement& e) {
  std::array<Ref, 5> texts = element_strings(e);
  Ref dict = new_dict();
  const Keys& k = keys();
  PyObject* d = dict.get();
  const bool ok = put(d, k.group_name, std::move(texts[0])) &&
                  put(d, k.variable, std::move(texts[1])) &&
                  put(d, k.value, new_str(e.value.view())) &&
                  put(d, k.element_id, new_int(e.element_id)) &&
                  put(d, k.attribute_id, new_str(e.attribute_id.view())) &&
                  put(d, k.code, std::move(texts[2])) &&
                  put(d, k.data_type, std::move(texts[3])) &&
                  put(d, k.decode, std::move(texts[4])) &&
                  put(d, k.source, new_str(e.source.view())) &&
                  put(d, k.pattern_id, optional_int(e.pattern_id)) &&
                  put(d, k.vin_schema_id, optional_int(e.vin_schema_id)) &&
                  put(d, k.keys, new_str(e.keys.view())) &&
                  put(d, k.created_on, optional_int(e.created_on)) &&
                  put(d, k.wmi_id, optional_int(e.wmi_id)) &&
                  put(d, k.to_be_qced, new_bool(e.to_be_qced));
  if (!ok) return Ref();
  return dict;
}

Ref flat_result_to_dict(const FlatResult& r) {
  Ref dict = new_dict();
  if (!put_header(dict.get(), r.vin, r.wmi, r.descriptor, r.model_year, r.error_codes,
                  r.check_digit_valid, r.corrected_vin)) {
    return Ref();
  }
  Ref attributes = new_dict();
  for (const FlatAttribute& a : r.attributes) {
    Ref name = new_str(a.variable);
    Ref value;
    if (const auto* single = std::get_if<Text>(&a.value)) {
      value = new_str(single->view());
    } else {
      const auto& list = std::get<std::vector<Text>>(a.value);
      value = new_list(static_cast<Py_ssize_t>(list.size()));
      for (size_t i = 0; i < list.size(); ++i) {
        PyList_SetItem(value.get(), static_cast<Py_ssize_t>(i), new_str(list[i].view()).release());
      }
    }
    if (PyDict_SetItem(attributes.get(), name.get(), value.get()) != 0) return Ref();
  }
  if (!put(dict.get(), keys().attributes, std::move(attributes))) return Ref();
  return dict;
}

Ref decode_result_to_dict(const DecodeResult& r) {
  Ref dict = new_dict();
  if (!put_header(dict.get(), r.vin, r.wmi, r.descriptor, r.model_year, r.error_codes,
                  r.check_digit_valid, r.corrected_vin)) {
    return Ref();
  }
  Ref elements = new_list(static_cast<Py_ssize_t>(r.elements.size()));
  for (size_t i = 0; i < r.elements.size(); ++i) {
    Ref element = element_to_dict(r.elements[i]);
    if (!element) return Ref();
    PyList_SetItem(elements.get(), static_cast<Py_ssize_t>(i), element.release());
  }
  if (!put(dict.get(), keys().elements, std::move(elements))) return Ref();
  return dict;
}

}  // namespace kestrano::py
