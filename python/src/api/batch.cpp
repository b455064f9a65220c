// decode_batch() and decode_batch_json(): many VINs on the worker pool.
#include "api/api.h"
#include "binding/args.h"

#include <vector>

namespace kestrano::py {

namespace {

const Param VINS_PARAM[] = {{"vins", true}};
const Param YEARS_FULL[] = {{"years", false}, {"full", false}};

struct BatchArgs {
  std::vector<std::string> vins;
  std::optional<std::vector<std::optional<int32_t>>> years;
  bool full = false;
};

bool extract(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             BatchArgs& out) {
  PyObject* values[3];
  if (!parse_args(sig, args, nargs, kwnames, values)) return false;
  size_t hint = 0;
  if (!for_each_in_sequence(
          values[0], "vins",
          [&](PyObject* item) {
            std::string text;
            if (!item_text(item, text)) return false;
            out.vins.push_back(std::move(text));
            return true;
          },
          &hint)) {
    return false;
  }
  if (values[1] != nullptr && values[1] != Py_None) {
    std::vector<std::optional<int32_t>> years;
    if (!for_each_in_sequence(values[1], "years", [&](PyObject* item) {
          if (item == Py_None) {
            years.emplace_back();
            return true;
          }
          int32_t y = 0;
          if (!item_i32(item, y)) return false;
          years.emplace_back(y);
          return true;
        })) {
      return false;
    }
    out.years = std::move(years);
  }
  if (values[2] != nullptr && !to_flag(values[2], "full", out.full)) return false;
  return true;
}

}  // namespace

PyObject* decode_batch_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"decode_batch", VINS_PARAM, 0, YEARS_FULL};
  BatchArgs a;
  if (!extract(sig, args, nargs, kwnames, a)) return nullptr;
  PyErr_SetString(PyExc_NotImplementedError, "decode_batch is not built yet");
  return nullptr;
}

PyObject* decode_batch_json_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  static const Signature sig{"decode_batch_json", VINS_PARAM, 0, YEARS_FULL};
  BatchArgs a;
  if (!extract(sig, args, nargs, kwnames, a)) return nullptr;
  PyErr_SetString(PyExc_NotImplementedError, "decode_batch_json is not built yet");
  return nullptr;
}

}  // namespace kestrano::py
