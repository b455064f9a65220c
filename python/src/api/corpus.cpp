// generate(), sweep(), pairwise() and seeded(): VIN corpora from the archive.
#include "api/api.h"
#include "binding/args.h"

namespace kestrano::py {

namespace {

const Param N_PARAM[] = {{"n", true}};
const Param GENERATE_KEYWORDS[] = {{"seed", false},     {"wmi", false},      {"make", false},
                                   {"year", false},     {"min_year", false}, {"max_year", false},
                                   {"vehicle_type", false}, {"now", false}};
const Param DIMENSIONS_PARAM[] = {{"dimensions", false}};
const Param LIMIT_PARAM[] = {{"limit", false}};

PyObject* not_built(const char* name) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not built yet", name);
  return nullptr;
}

}  // namespace

PyObject* generate_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"generate", N_PARAM, 0, GENERATE_KEYWORDS};
  PyObject* values[9];
  if (!parse_args(sig, args, nargs, kwnames, values)) return nullptr;
  return not_built("generate");
}

PyObject* sweep_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"sweep", DIMENSIONS_PARAM, 0, {}};
  PyObject* values[1];
  if (!parse_args(sig, args, nargs, kwnames, values)) return nullptr;
  return not_built("sweep");
}

PyObject* pairwise_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"pairwise", {}, 0, LIMIT_PARAM};
  PyObject* values[1];
  if (!parse_args(sig, args, nargs, kwnames, values)) return nullptr;
  return not_built("pairwise");
}

PyObject* seeded_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"seeded", {}, 0, LIMIT_PARAM};
  PyObject* values[1];
  if (!parse_args(sig, args, nargs, kwnames, values)) return nullptr;
  return not_built("seeded");
}

}  // namespace kestrano::py
