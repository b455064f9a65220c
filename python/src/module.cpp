// Module start-up: the module definition for multi-phase initialisation, the
// function table with its docstrings, and the exec step that adds the twelve
// functions, the DecodeStream class and __version__, each listed in __all__.
#include "api/api.h"
#include "binding/args.h"
#include "binding/boundary.h"

// The package version, written once in pyproject.toml (CMake passes it in).
#ifndef KESTRANO_VERSION
#error "KESTRANO_VERSION is not defined: build through CMake"
#endif

namespace kestrano::py {
namespace {

// Each function gets its own instantiation, so each table entry has its own C function pointer,
// which forwards CPython's fastcall arguments to Body unchanged and labels the call with
// Name.text, such as "decode()".
template <FastBody Body, EntryName Name>
PyObject* fast_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The lambda captures the arguments by reference and runs only inside entry_boundary; the
  // PyObject* that entry_boundary returns is what CPython receives.
  return entry_boundary(Name.text, [&] { return Body(module, args, nargs, kwnames); });
}

// CPython always passes null as the second argument of a METH_NOARGS function, so it is left
// unnamed and only the module reaches Body.
template <PyObject* (*Body)(PyObject*), EntryName Name>
PyObject* noargs_entry(PyObject* module, PyObject*) {
  return entry_boundary(Name.text, [&] { return Body(module); });
}

// The call flags of the function table (METH_STATIC has no effect on a
// function bound to a module).
constexpr int FAST_FLAGS = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
// Both flag sets include METH_STATIC; CPython still calls these functions with the module as their
// first argument, because they are bound to it in add_function.
constexpr int NOARGS_FLAGS = METH_NOARGS | METH_STATIC;
// Pins the numbers the flags resolve to: METH_FASTCALL 0x80 | METH_KEYWORDS 0x02 | METH_STATIC
// 0x20 gives 0xA2, and METH_NOARGS 0x04 | 0x20 gives 0x24.
static_assert(FAST_FLAGS == 0xA2 && NOARGS_FLAGS == 0x24);

// The C entry point of the function `fn` (its body is fn##_body).
#define KESTRANO_FAST(fn)        \
  reinterpret_cast<PyCFunction>( \
      reinterpret_cast<void (*)()>(&fast_entry<fn##_body, EntryName(#fn "()")>))
// noargs_entry already has PyCFunction's two-argument signature, so one cast is enough; the fast
// entry's four-argument signature differs, so KESTRANO_FAST goes through a generic function
// pointer, and CPython calls it by its real signature as the flags direct.
#define KESTRANO_NOARGS(fn) \
  reinterpret_cast<PyCFunction>(&noargs_entry<fn##_body, EntryName(#fn "()")>)

// Each docstring opens with "name(signature)\n--\n\n", which CPython turns into
// __text_signature__. The null entry at the end stops the search in module_exec, and every name in
// ADD_ORDER needs a matching entry here. The order of this table does not affect the module.
PyMethodDef MODULE_FUNCTIONS[] = {
    {"cover_vins", KESTRANO_NOARGS(cover_vins), NOARGS_FLAGS,
     "cover_vins()\n--\n\n"
     "The smallest VIN set that exercises every decode behaviour this data month\n"
     "can reach \xe2\x80\x94 computed when the artifact was built, so it costs nothing here.\n"
     "\n"
     "Use it as a decoder test corpus: a few hundred VINs that between them touch\n"
     "every resolution rung, error code, conversion and tiebreak the data supports."},
    {"decode_json", KESTRANO_FAST(decode_json), FAST_FLAGS,
     "decode_json(vin, *, year=None, full=False)\n--\n\n"
     "Decode one VIN to a JSON object string.\n"
     "\n"
     "The text has exactly the shape of `decode` for the same arguments (same\n"
     "members, same order, null where the dict holds None), without building any\n"
     "Python object but the final string."},
    {"decode_batch", KESTRANO_FAST(decode_batch), FAST_FLAGS,
     "decode_batch(vins, *, years=None, full=False)\n--\n\n"
     "Decode a batch of VINs to a list of dicts, in input order.\n"
     "\n"
     "The decoding runs in parallel on every core with the interpreter lock\n"
     "released; only building the dicts holds it. `years`, when given, holds one\n"
     "entry (int or None) per VIN."},
    {"multi_valued", KESTRANO_NOARGS(multi_valued), NOARGS_FLAGS,
     "multi_valued()\n--\n\n"
     "The variable names whose `attributes` value is always a list of str."},
    {"decode_stream", KESTRANO_FAST(decode_stream), FAST_FLAGS,
     "decode_stream(source, *, vin_column=None, year_column=None, columns=None, "
     "column_names=\"variable\", batch_size=65536, sample_rows=100)\n--\n\n"
     "Decode a dataset into a stream of Arrow batches.\n"
     "\n"
     "`source` is a parquet file, a directory of them, or any object exposing the\n"
     "Arrow C data interface (`__arrow_c_stream__` or `__arrow_c_array__`) \xe2\x80\x94 a\n"
     "pyarrow `Table`/`RecordBatchReader`, a polars `DataFrame`, a duckdb result.\n"
     "\n"
     "`column_names=\"variable\"` (the default) names each element column by its vPIC\n"
     "variable name; `column_names=\"id\"` uses `attr_<element_id>`, which does not move when "
     "NHTSA\n"
     "renames a variable. Either way both keys ride along as field metadata."},
    {"decode_batch_json", KESTRANO_FAST(decode_batch_json), FAST_FLAGS,
     "decode_batch_json(vins, *, years=None, full=False)\n--\n\n"
     "Decode a batch of VINs to one JSON array string, in input order.\n"
     "\n"
     "Decoding and serialisation both run in parallel with the interpreter lock\n"
     "released, and no per-element Python objects are built, which makes this\n"
     "several times faster than `decode_batch` for large batches."},
    {"sweep", KESTRANO_FAST(sweep), FAST_FLAGS,
     "sweep(dimensions=None)\n--\n\n"
     "One VIN per row of every requested data dimension \xe2\x80\x94 the brute-force list.\n"
     "\n"
     "`dimensions` names any of \"wmi\", \"pattern\", \"engine\", \"vspec\", \"exception\" and\n"
     "\"default\"; omitting it sweeps all six. The result is large (the `pattern`\n"
     "dimension alone is ~545k VINs), so one dimension at a time is the usual request."},
    {"decode", KESTRANO_FAST(decode), FAST_FLAGS,
     "decode(vin, *, year=None, full=False)\n--\n\n"
     "Decode one VIN to a dict.\n"
     "\n"
     "By default the result holds `attributes`, one value per variable (a list of\n"
     "str for the names `multi_valued()` returns). With `full=True` it holds\n"
     "`elements` instead: every decoded element with its provenance (source,\n"
     "pattern, schema, keys, creation time). `year` is the model year you know,\n"
     "which decides between the 30-year cycles of position 10."},
    {"seeded", KESTRANO_FAST(seeded), FAST_FLAGS,
     "seeded(*, limit=0)\n--\n\n"
     "Every decoding rule matched *and* every 2-way descriptor interaction covered,\n"
     "in one corpus.\n"
     "\n"
     "Each rule's own key seeds a VIN \xe2\x80\x94 the positions it pins stay pinned, so the\n"
     "rule is guaranteed to match \xe2\x80\x94 and the positions it leaves free are chosen to\n"
     "knock out outstanding class pairs. Cheaper than sweeping and pairing\n"
     "separately, and stronger per VIN: the freed positions make sibling rules\n"
     "co-match instead of being padding chosen so nothing else does."},
    {"elements", KESTRANO_NOARGS(elements), NOARGS_FLAGS,
     "elements()\n--\n\n"
     "The static element table: one dict (variable, element_id, group_name, code,\n"
     "data_type, decode) per public element, in table order."},
    {"generate", KESTRANO_FAST(generate), FAST_FLAGS,
     "generate(n, *, seed=0, wmi=None, make=None, year=None, min_year=None, max_year=None, "
     "vehicle_type=None, now=None)\n--\n\n"
     "Generate `n` valid VINs, deterministic for a given `seed`.\n"
     "\n"
     "Each VIN comes from a real WMI, a schema that WMI uses, and one of that\n"
     "schema's patterns, so it decodes to real attributes rather than to an\n"
     "unknown-manufacturer error. Filters are conjunctive; `vehicle_type` is a\n"
     "VehicleType row id (2 = passenger car, 7 = MPV), and `year` (exact) or\n"
     "`min_year`/`max_year` (an inclusive range) and `make` are what the VIN\n"
     "decodes to \xe2\x80\x94 not merely the position-10 character or the WMI's\n"
     "make links. Returns fewer than `n` when the filter matches nothing \xe2\x80\x94\n"
     "including a `wmi` that is in the data but not published yet, which the\n"
     "decoder refuses to resolve and this refuses to emit. Every position a\n"
     "pattern leaves open is randomized (serial digits, unpinned VDS/plant\n"
     "positions, free key choices), so repeats are vanishingly rare \xe2\x80\x94 but nothing\n"
     "dedups; `seeded` is the deduplicated corpus. Raises `ValueError` when `n`\n"
     "exceeds `GENERATE_MAX`.\n"
     "\n"
     "`now` freezes the clock the core function otherwise reads here, which is what\n"
     "makes a seeded fixture reproducible past a year rollover. A `now` before the\n"
     "Unix epoch leaves every WMI's publication date in the future, so nothing is\n"
     "drawable and the result is empty rather than an error."},
    {"pairwise", KESTRANO_FAST(pairwise), FAST_FLAGS,
     "pairwise(*, limit=0)\n--\n\n"
     "Every pair of descriptor character-classes each schema can distinguish.\n"
     "\n"
     "The full output space cannot be enumerated \xe2\x80\x94 elements driven by disjoint\n"
     "descriptor positions vary independently, so their values multiply. This is\n"
     "the strongest coverage that is finite: strength-2 covering arrays, which buy\n"
     "the interactions the decoder's own logic turns on (dedup, tiebreaks, an\n"
     "element read while resolving a sibling) at roughly 3x the row sweep."},
    {nullptr, nullptr, 0, nullptr},
};

// The order in which the exec step adds the functions.
constexpr const char* ADD_ORDER[] = {
    "decode",   "decode_batch", "decode_json", "decode_batch_json", "multi_valued", "elements",
    "generate", "sweep",        "cover_vins",  "pairwise",          "seeded",       "decode_stream",
};

// Appends `name` to the module's __all__ (creating it when missing) and sets
// the attribute. Steals `value`.
int add_name(PyObject* module, const char* name, PyObject* value) {
  // The stolen reference is owned from the first line, so every early return below still drops it.
  Ref owned(value);
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute leads to creating __all__; any other error from the lookup is
    // passed on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    // The Ref still points at the same list after it is stored on the module, so the append below
    // changes the module's __all__.
    all = new_list(0);
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  } else if (!PyList_Check(all.get())) {
    // An existing __all__ that is not a list is reported as a type mismatch rather than being
    // replaced.
    set_type_mismatch(all.get(), "PyList");
    return -1;
  }
  // new_str and a failed append both panic instead of returning -1, so a failure here never
  // surfaces as an ordinary import error.
  Ref name_obj = new_str(name);
  if (PyList_Append(all.get(), name_obj.get()) < 0) {
    KESTRANO_PANIC("could not append __name__ to __all__");
  }
  // The name is already in __all__ when the attribute is set. PyObject_SetAttrString takes its own
  // reference, and `owned` drops the stolen one on return.
  return PyObject_SetAttrString(module, name, owned.get());
}

// Binds the method definition to the module: the module becomes the function's self, which is how
// the entries receive it, and the module's name becomes __module__.
int add_function(PyObject* module, PyMethodDef* def) {
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  Ref function(PyCFunction_NewEx(def, module, module_name.get()));
  if (!function) return -1;
  Ref name(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return -1;
  if (!PyUnicode_Check(name.get())) {
    set_type_mismatch(name.get(), "PyString");
    return -1;
  }
  // The UTF-8 buffer belongs to `name`, which stays alive until add_name has returned, so `attr`
  // is still valid there.
  const char* attr = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  if (attr == nullptr) return -1;
  // release() hands the function's reference to add_name, which steals it.
  return add_name(module, attr, function.release());
}

// The exec work runs inside entry_boundary. Its None-or-null result is converted to the 0 or -1
// that CPython's exec slot expects.
int module_exec(PyObject* module) {
  PyObject* result = entry_boundary("the import of kestrano._kestrano", [&]() -> PyObject* {
    if (module == nullptr) return nullptr;
    if (!PyModule_Check(module)) {
      set_type_mismatch(module, "PyModule");
      return nullptr;
    }
    // ADD_ORDER alone decides the order of the attributes and of __all__: __all__ becomes
    // "decode", "decode_batch", and so on through "decode_stream", then "DecodeStream" and
    // "__version__". Each name is found by a linear scan of the table.
    for (const char* name : ADD_ORDER) {
      PyMethodDef* def = MODULE_FUNCTIONS;
      while (def->ml_name != nullptr && std::string_view(def->ml_name) != name) ++def;
      if (add_function(module, def) < 0) return nullptr;
    }
    PyObject* type = decode_stream_type();
    if (type == nullptr) return nullptr;
    // add_name steals a reference, so a separate one is taken for it here; whatever reference
    // decode_stream_type's result already stands on is left alone.
    Py_INCREF(type);
    if (add_name(module, "DecodeStream", type) < 0) return nullptr;
    // new_str panics rather than returning null, and release() passes ownership of the version
    // string to add_name.
    if (add_name(module, "__version__", new_str(KESTRANO_VERSION).release()) < 0) return nullptr;
    Py_RETURN_NONE;
  });
  if (result == nullptr) return -1;
  // Py_RETURN_NONE gave a new reference to None, which is dropped here once success is known.
  Py_DECREF(result);
  return 0;
}

// The single exec slot means CPython first creates the module from MODULE_DEF and then calls
// module_exec to fill it.
PyModuleDef_Slot MODULE_SLOTS[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

// m_size 0 means no per-module state, and m_methods is null: every function is added by
// module_exec instead, together with its __all__ entry.
PyModuleDef MODULE_DEF = {
    PyModuleDef_HEAD_INIT, "_kestrano", "", 0, nullptr, MODULE_SLOTS, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace kestrano::py

// PyModuleDef_Init returns the definition as an object, not a finished module, which tells the
// import system to use multi-phase initialisation. The function's name has to match "_kestrano".
PyMODINIT_FUNC PyInit__kestrano() { return PyModuleDef_Init(&kestrano::py::MODULE_DEF); }
