// decode() and decode_json(): one VIN to a dict or a JSON text.
#include "api/api.h"
#include "api/results.h"
#include "binding/args.h"
#include "decode/decode_vin.h"
#include "decode/json_writer.h"

namespace kestrano::py {

namespace {

// Slots: vin is values[0], year values[1] and full values[2].
const Param VIN_PARAM[] = {{"vin", true}};
const Param YEAR_FULL[] = {{"year", false}, {"full", false}};

struct DecodeArgs {
  std::string vin;
  std::optional<int32_t> year;
  bool full = false;
};

bool extract(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             DecodeArgs& out) {
  PyObject* values[3];
  if (!parse_args(sig, args, nargs, kwnames, values)) return false;
  if (!to_text(values[0], "vin", out.vin)) return false;
  if (!to_optional_i32(values[1], "year", out.year)) return false;
  // to_flag runs only when full was passed, so full stays false otherwise.
  if (values[2] != nullptr && !to_flag(values[2], "full", out.full)) return false;
  return true;
}

}  // namespace

PyObject* decode_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"decode", VIN_PARAM, 0, YEAR_FULL};
  DecodeArgs a;
  if (!extract(sig, args, nargs, kwnames, a)) return nullptr;
  // full selects the dict with the element list, otherwise the flat attribute dict; release hands
  // the caller the new reference, or null with the exception set.
  if (a.full) return decode_result_to_dict(decode_with_clock(a.vin, a.year)).release();
  return flat_result_to_dict(decode_flat_with_clock(a.vin, a.year)).release();
}

PyObject* decode_json_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"decode_json", VIN_PARAM, 0, YEAR_FULL};
  DecodeArgs a;
  if (!extract(sig, args, nargs, kwnames, a)) return nullptr;
  // Both JSON shapes decode with the process clock; the flat form is produced as JSON directly,
  // without building a result first.
  const std::string json = a.full ? write_decode_result_json(decode_with_clock(a.vin, a.year))
                                  : decode_flat_json_with_clock(a.vin, a.year);
  return new_str(json).release();
}

}  // namespace kestrano::py
