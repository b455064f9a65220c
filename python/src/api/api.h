// The bodies of the module's Python-callable functions. Each runs inside the
// entry boundary and returns a new reference, or nullptr with an exception.
#pragma once

#include "binding/py.h"

namespace kestrano::py {

using FastBody = PyObject* (*)(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames);

PyObject* decode_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* decode_json_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* decode_batch_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* decode_batch_json_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* multi_valued_body(PyObject*);
PyObject* elements_body(PyObject*);
PyObject* generate_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* sweep_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* cover_vins_body(PyObject*);
PyObject* pairwise_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* seeded_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* decode_stream_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The DecodeStream type object, created once per process.
PyObject* decode_stream_type();

}  // namespace kestrano::py
