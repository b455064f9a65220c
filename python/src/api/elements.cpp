// elements(), multi_valued() and cover_vins(): listings read straight from the
// archive with the interpreter lock held.
#include "api/api.h"
#include "db/db.h"

namespace kestrano::py {

namespace {

// PyDict_SetItem takes its own reference to the value, and the Ref drops the caller's reference on
// return, so the value is consumed either way.
int set_item(PyObject* dict, const char* key, Ref value) {
  return PyDict_SetItem(dict, interned_key(key), value.get());
}

}  // namespace

PyObject* elements_body(PyObject*) {
  const Db& db = ensure_real_artifact();
  Ref list = new_list(0);
  for (const ElementRow& row : db.elements()) {
    // Rows that element_in_output rejects are skipped, so the list can be shorter than
    // db.elements().
    if (!element_in_output(db, row)) continue;
    Ref dict = new_dict();
    // The chain stops at the first failed store; the dict and list Refs drop everything already
    // built when null is returned.
    if (set_item(dict.get(), "variable", new_str(db.text(row.name))) < 0 ||
        set_item(dict.get(), "element_id", new_int(row.id)) < 0 ||
        set_item(dict.get(), "group_name", new_str(db.text(row.group_name))) < 0 ||
        set_item(dict.get(), "code", new_str(db.text(row.code))) < 0 ||
        set_item(dict.get(), "data_type", new_str(db.text(row.data_type))) < 0 ||
        set_item(dict.get(), "decode", new_str(db.text(row.decode))) < 0) {
      return nullptr;
    }
    // PyList_Append adds its own reference; the dict's Ref releases this one at the end of the
    // iteration.
    if (PyList_Append(list.get(), dict.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* multi_valued_body(PyObject*) {
  const Db& db = ensure_real_artifact();
  const auto names = multi_valued_names(db);
  Ref list = new_list(static_cast<Py_ssize_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    // The list is created at full length and PyList_SetItem steals each new str into its slot.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_str(names[i]).release());
  }
  return list.release();
}

PyObject* cover_vins_body(PyObject*) {
  const Db& db = ensure_real_artifact();
  const auto entries = db.cover_vins();
  Ref list = new_list(static_cast<Py_ssize_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each entry is turned into its VIN text through the archive, in the order db.cover_vins()
    // gives.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                   new_str(db.cover_vin_text(entries[i])).release());
  }
  return list.release();
}

}  // namespace kestrano::py
