// decode_stream() and the DecodeStream class.
#include "api/api.h"
#include "binding/args.h"

namespace kestrano::py {

namespace {

const Param STREAM_POSITIONAL[] = {{"source", true}};
const Param STREAM_KEYWORD[] = {{"vin_column", false}, {"year_column", false},
                                {"columns", false},    {"column_names", false},
                                {"batch_size", false}, {"sample_rows", false}};
const Signature STREAM_SIGNATURE{"decode_stream", STREAM_POSITIONAL, 0, STREAM_KEYWORD};

PyType_Slot DECODE_STREAM_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(
                    "A one-shot stream of decoded Arrow batches.\n"
                    "\n"
                    "Both output doors \xe2\x80\x94 the C stream capsule and `to_parquet` \xe2\x80\x94 consume the\n"
                    "source, so the reader is taken out on first use and a second attempt raises\n"
                    "rather than handing back a silently truncated result.")},
    {0, nullptr},
};

PyType_Spec DECODE_STREAM_SPEC = {
    "kestrano._kestrano.DecodeStream",
    0,
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    DECODE_STREAM_SLOTS,
};

}  // namespace

PyObject* decode_stream_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) type = PyType_FromSpec(&DECODE_STREAM_SPEC);
  return type;
}

PyObject* decode_stream_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  PyObject* values[7];
  if (!parse_args(STREAM_SIGNATURE, args, nargs, kwnames, values)) return nullptr;
  PyErr_SetString(PyExc_NotImplementedError, "decode_stream is not built yet");
  return nullptr;
}

}  // namespace kestrano::py
