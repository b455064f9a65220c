// The DecodeStream class: a one-shot stream of decoded Arrow batches. Its
// reader sits in a slot behind a mutex; the first consuming method takes it
// out (the Arrow C stream export or to_parquet; to_pandas goes through the
// export) and every later attempt raises. __arrow_c_schema__ never consumes.
#include <exception>
#include <utility>

#include "api/api.h"
#include "api/signal_checked_reader.h"
#include "api/stream.h"
#include "arrow/c_data.h"
#include "arrow/c_export.h"
#include "arrow/c_stream.h"
#include "base/panic.h"
#include "binding/args.h"
#include "binding/boundary.h"
#include "dataset/destination_check.h"
#include "dataset/write_parquet.h"

namespace kestrano::py {

namespace {

// Python layout of a DecodeStream: the object header, then a pointer to the heap-allocated state.
// new_decode_stream sets the pointer and decode_stream_dealloc deletes it, so the object owns its
// state.
struct DecodeStreamObject {
  PyObject_HEAD
  DecodeStreamState* state;
};

// Expects `self` to be a DecodeStream whose state has been set. The methods below are registered
// only on this type, and instances come only from new_decode_stream.
DecodeStreamState& state_of(PyObject* self) {
  return *reinterpret_cast<DecodeStreamObject*>(self)->state;
}

// Holds the slot's mutex; an exception unwinding through it poisons the slot.
class SlotLock {
 public:
  // Records how many exceptions are in flight when the lock is taken. The destructor can then tell
  // an unwind through this scope from an unwind that was already going on when the scope began.
  explicit SlotLock(ReaderSlot& slot)
      : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~SlotLock() {
    // Example: the count is 0 at construction, and a throw inside the scope makes it 1, so 1 > 0
    // poisons the slot. The flag is written while lock_ still holds the mutex, because members are
    // destroyed only after the destructor body.
    if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
  }

 private:
  ReaderSlot& slot_;
  std::lock_guard<std::mutex> lock_;
  // The uncaught-exception count at construction.
  int exceptions_;
};

// ---- capsule destructors ----

template <class CStruct>
void release_capsule_struct(PyObject* capsule) {
  // The pointer is fetched under the capsule's own name, so the name always matches. On failure
  // the error is cleared and nothing is released, because a capsule destructor has no way to
  // report it.
  auto* s = static_cast<CStruct*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
  if (s == nullptr) {
    PyErr_Clear();
    return;
  }
  // A consumer that moved the struct out has cleared its release.
  if (s->release != nullptr) s->release(s);
  // The struct itself came from `new` in the exporting method, so it is freed whether or not the
  // consumer took its contents.
  delete s;
}

void release_stream_capsule(PyObject* capsule) {
  release_capsule_struct<ArrowArrayStream>(capsule);
}
void release_schema_capsule(PyObject* capsule) { release_capsule_struct<ArrowSchema>(capsule); }

// ---- __arrow_c_stream__ and __arrow_c_schema__ ----

const Param STREAM_EXPORT_PARAMS[] = {{"requested_schema", false}};
// One optional parameter. positional_only is left at 0, so it can be passed by position or by
// keyword.
const Signature STREAM_EXPORT_SIGNATURE{"DecodeStream.__arrow_c_stream__", STREAM_EXPORT_PARAMS};

PyObject* arrow_c_stream_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  PyObject* values[1];
  if (!parse_args(STREAM_EXPORT_SIGNATURE, args, nargs, kwnames, values)) return nullptr;
  // A requested schema is accepted and ignored: the output schema is fixed
  // by the projection.
  Ref borrowed = Ref::borrow(self);
  // The slot is empty from here on. A later export or to_parquet raises RuntimeError, even if the
  // capsule below cannot be made.
  std::unique_ptr<arrow::RecordBatchReader> reader = take_reader(state_of(self));
  if (!reader) return nullptr;
  // Value-initialised, so release is null until export_reader fills it in. The capsule destructor
  // deletes it.
  auto* stream = new ArrowArrayStream{};
  // The reader is wrapped so that reading the exported stream checks for signals. It shares the
  // state's interrupt relay, which lets to_pandas recover a handler's exception.
  arrow::export_reader(std::make_unique<SignalCheckedReader>(std::move(reader),
                                                             state_of(self).interrupt),
                       stream);
  PyObject* capsule = PyCapsule_New(stream, "arrow_array_stream", &release_stream_capsule);
  // No capsule means no destructor will run, so the stream is released and freed here.
  // PyCapsule_New's exception stays set for the caller.
  if (capsule == nullptr) {
    if (stream->release != nullptr) stream->release(stream);
    delete stream;
  }
  return capsule;
}

// Reads only output_schema and never touches the slot, so it works any number of times, before or
// after the stream is consumed.
PyObject* arrow_c_schema_body(PyObject* self) {
  Ref borrowed = Ref::borrow(self);
  auto* schema = new ArrowSchema{};
  const auto exported = arrow::export_schema(*state_of(self).output_schema, schema);
  if (!exported.ok()) {
    delete schema;
    // The exporter's error text follows a fixed prefix.
    return raise_message(PyExc_ValueError,
                         "exporting the output schema: " + exported.error().message);
  }
  PyObject* capsule = PyCapsule_New(schema, "arrow_schema", &release_schema_capsule);
  if (capsule == nullptr) {
    if (schema->release != nullptr) schema->release(schema);
    delete schema;
  }
  return capsule;
}

// ---- to_parquet ----

const Param TO_PARQUET_PARAMS[] = {{"dst", true}};
// One required parameter, `dst`, given by position or keyword.
const Signature TO_PARQUET_SIGNATURE{"DecodeStream.to_parquet", TO_PARQUET_PARAMS};

// dst: a str or an os.PathLike giving a str, in the file-system encoding.
bool destination_path(PyObject* obj, std::string& out) {
  // PyOS_FSPath turns a str, bytes or os.PathLike into a str or bytes. A bytes result is refused
  // with a TypeError, and resetting `text` sends it down the shared failure path below.
  Ref text(PyOS_FSPath(obj));
  if (text && !PyUnicode_Check(text.get())) {
    set_type_mismatch(text.get(), "str");
    text.reset();
  }
  Ref bytes;
  // Encodes with the interpreter's file-system encoding, so the path bytes match what Python's own
  // file functions would open.
  if (text) bytes = Ref(PyUnicode_EncodeFSDefault(text.get()));
  // Any failure of the fspath, type or encoding steps ends here with one "while processing 'dst'"
  // note.
  if (!bytes) {
    add_processing_note("dst");
    return false;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    add_processing_note("dst");
    return false;
  }
  // Copies the bytes with their size, not up to a terminator.
  out.assign(data, static_cast<size_t>(size));
  return true;
}

PyObject* to_parquet_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  PyObject* values[1];
  if (!parse_args(TO_PARQUET_SIGNATURE, args, nargs, kwnames, values)) return nullptr;
  std::string dst;
  // dst is checked before the state is touched: a bad argument leaves the stream unconsumed and
  // still usable.
  if (!destination_path(values[0], dst)) return nullptr;
  Ref borrowed = Ref::borrow(self);
  DecodeStreamState& state = state_of(self);
  // A destination that would overwrite what the stream reads is refused
  // before the stream is taken; the write checks the file it opens once more.
  if (state.source) {
    // Only path sources carry a footprint. A refusal returns before take_reader, so the stream can
    // still be sent to another destination.
    if (auto refused = check_destination(*state.source, dst)) {
      return dataset_error_to_pyerr(std::move(*refused));
    }
  }
  std::unique_ptr<arrow::RecordBatchReader> reader = take_reader(state);
  if (!reader) return nullptr;
  // The writer runs with the interpreter lock released and takes ownership of the reader. An empty
  // result means the run was stopped with a Python exception already set. Otherwise the result
  // holds the row count or a DatasetError.
  auto written = allow_threads_interruptible([&] {
    return write_stream_to_parquet(std::move(reader), state.output_schema, dst, state.batch_size,
                                   state.source.get());
  });
  if (!written) return nullptr;
  if (!written->ok()) return dataset_error_to_pyerr(written->take_error());
  // The number of rows written, as a Python int.
  return new_uint(**written).release();
}

// ---- to_pandas ----

PyObject* to_pandas_body(PyObject* self) {
  // pyarrow is imported on each call. Only an ImportError is replaced with the install hint; any
  // other error raised while importing passes through unchanged.
  Ref pyarrow(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return nullptr;
    PyErr_Clear();
    return raise_message(PyExc_ImportError, "to_pandas() requires pyarrow: pip install pyarrow");
  }
  InterruptRelay& relay = *state_of(self).interrupt;
  // `wanted` is set only around pyarrow.table(self), which calls this object's __arrow_c_stream__
  // and reads the stream. While it is set, the signal-checked reader leaves a handler's exception
  // in relay.exception.
  relay.wanted = true;
  Ref table(PyObject_CallMethod(pyarrow.get(), "table", "O", self));
  relay.wanted = false;
  // Moved out so the relay is empty for the next call, whichever way this one ends.
  HeldException interrupt = std::move(relay.exception);
  if (!table) {
    // Stopped by a signal handler: its exception, not pyarrow's report of
    // the stream's error.
    if (interrupt.held()) {
      PyErr_Clear();
      // The handler's exception (such as one raised on Ctrl-C) replaces pyarrow's error about the
      // broken stream.
      interrupt.restore();
    }
    return nullptr;
  }
  // A second to_pandas fails in pyarrow.table, because the export's take_reader raises
  // RuntimeError.
  return PyObject_CallMethod(table.get(), "to_pandas", nullptr);
}

// ---- the type ----

using MethodFast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// One C function per method, with the method's name fixed at compile time. The body runs inside
// entry_boundary, which holds the interpreter lock and turns C++ exceptions into the panic
// exception.
template <MethodFast Body, EntryName Name>
PyObject* fast_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry_boundary(Name.text, [&] { return Body(self, args, nargs, kwnames); });
}

template <PyObject* (*Body)(PyObject*), EntryName Name>
PyObject* noargs_method(PyObject* self, PyObject*) {
  return entry_boundary(Name.text, [&] { return Body(self); });
}

// The C entry point of the method named `name`, whose body is `body`.
#define KESTRANO_METHOD_FAST(body, name) \
  reinterpret_cast<PyCFunction>(         \
      reinterpret_cast<void (*)()>(&fast_method<body, EntryName("DecodeStream." name "()")>))
// The no-argument body already has PyCFunction's two-argument shape, so one cast is enough. The
// fast-call macro casts through void(*)() because its four-argument function differs from
// PyCFunction, and the METH_FASTCALL | METH_KEYWORDS flag tells CPython the real signature.
#define KESTRANO_METHOD_NOARGS(body, name) \
  reinterpret_cast<PyCFunction>(&noargs_method<body, EntryName("DecodeStream." name "()")>)

// Ended by the null sentinel. Each docstring opens with "name($self, …)\n--\n\n", which CPython
// reads as the text signature.
PyMethodDef DECODE_STREAM_METHODS[] = {
    {"__arrow_c_stream__", KESTRANO_METHOD_FAST(arrow_c_stream_body, "__arrow_c_stream__"),
     METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"
     "The Arrow C stream export: hand the decode to pyarrow, polars, duckdb, \xe2\x80\xa6\n"
     "\n"
     "`requested_schema` is accepted and ignored, which the protocol allows \xe2\x80\x94\n"
     "the output schema is fixed by the projection and cannot be renegotiated."},
    {"__arrow_c_schema__", KESTRANO_METHOD_NOARGS(arrow_c_schema_body, "__arrow_c_schema__"),
     METH_NOARGS,
     "__arrow_c_schema__($self)\n--\n\n"
     "The output schema, known before a single row is decoded."},
    {"to_parquet", KESTRANO_METHOD_FAST(to_parquet_body, "to_parquet"),
     METH_FASTCALL | METH_KEYWORDS,
     "to_parquet($self, dst)\n--\n\n"
     "Decode straight to a parquet file, returning the rows written.\n"
     "\n"
     "The whole job runs natively with the interpreter lock released: no row is\n"
     "ever a Python object, and peak memory is one chunk."},
    {"to_pandas", KESTRANO_METHOD_NOARGS(to_pandas_body, "to_pandas"), METH_NOARGS,
     "to_pandas($self)\n--\n\n"
     "The decode as a pandas `DataFrame`, via pyarrow.\n"
     "\n"
     "pyarrow is imported lazily and is not an kestrano dependency: everything\n"
     "else here reads and writes Arrow without it."},
    {nullptr, nullptr, 0, nullptr},
};

// The type comes from PyType_FromSpec, a heap type, so each instance holds a reference to it. That
// reference is dropped only after the memory is freed through the type's own tp_free.
void decode_stream_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Releases an untaken reader: closes an open file or releases an imported
  // stream (whose producer may call back into the interpreter; the lock is
  // held here).
  delete reinterpret_cast<DecodeStreamObject*>(self)->state;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyType_Slot DECODE_STREAM_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(
                    "A one-shot stream of decoded Arrow batches.\n"
                    "\n"
                    "Both output doors \xe2\x80\x94 the C stream capsule and `to_parquet` "
                    "\xe2\x80\x94 consume the\n"
                    "source, so the reader is taken out on first use and a second attempt raises\n"
                    "rather than handing back a silently truncated result.")},
    {Py_tp_methods, DECODE_STREAM_METHODS},
    {Py_tp_dealloc, reinterpret_cast<void*>(&decode_stream_dealloc)},
    {0, nullptr},
};

// DISALLOW_INSTANTIATION keeps Python from calling DecodeStream(), so every instance comes from
// new_decode_stream with its state pointer set.
PyType_Spec DECODE_STREAM_SPEC = {
    "kestrano._kestrano.DecodeStream",
    static_cast<int>(sizeof(DecodeStreamObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    DECODE_STREAM_SLOTS,
};

}  // namespace

// The mutex is held only to read the flag and move the reader out. Python errors are set after it
// is released. A poisoned slot raises even when its reader is still present, so a reader left
// half-used by a panic is never handed out.
std::unique_ptr<arrow::RecordBatchReader> take_reader(DecodeStreamState& state) {
  std::unique_ptr<arrow::RecordBatchReader> reader;
  bool poisoned = false;
  {
    SlotLock lock(state.slot);
    poisoned = state.slot.poisoned;
    if (!poisoned) reader = std::move(state.slot.reader);
  }
  if (poisoned) {
    PyErr_SetString(PyExc_RuntimeError, "this stream was left unusable by an earlier panic");
  } else if (!reader) {
    PyErr_SetString(PyExc_RuntimeError,
                    "this DecodeStream has already been consumed; call decode_stream() again to "
                    "re-read the source");
  }
  return reader;
}

// Built once and cached in a static. A failed build leaves the cache null, so the next call tries
// again.
PyObject* decode_stream_type() {
  static PyObject* type = nullptr;
  if (type != nullptr) return type;
  type = PyType_FromSpec(&DECODE_STREAM_SPEC);
  if (type == nullptr) {
    // Keep the interpreter's error as the cause of the class error.
    PyObject *cause_type = nullptr, *cause = nullptr, *traceback = nullptr;
    // The interpreter's error is taken out and normalised so that its value can become the cause
    // of the RuntimeError set next.
    PyErr_Fetch(&cause_type, &cause, &traceback);
    PyErr_NormalizeException(&cause_type, &cause, &traceback);
    PyErr_SetString(PyExc_RuntimeError, "An error occurred while initializing class DecodeStream");
    if (cause != nullptr) {
      PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
      PyErr_Fetch(&t, &v, &tb);
      PyErr_NormalizeException(&t, &v, &tb);
      PyException_SetCause(v, cause);  // steals the cause
      PyErr_Restore(t, v, tb);
    }
    // Only the cause's reference was handed on; its type and traceback references are dropped
    // here.
    Py_XDECREF(cause_type);
    Py_XDECREF(traceback);
  }
  return type;
}

PyObject* new_decode_stream(std::unique_ptr<DecodeStreamState> state) {
  PyObject* type = decode_stream_type();
  if (type == nullptr) {
    // The pending class error is printed as unraisable before the panic, so its cause is not lost.
    PyErr_WriteUnraisable(nullptr);
    KESTRANO_PANIC("failed to create type object for `DecodeStream`");
  }
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  // The generic allocator zero-fills the object, so the state pointer stays null until the next
  // line.
  PyObject* self = alloc(tp, 0);
  if (self == nullptr) return nullptr;  // the state and its reader are released
  // Ownership moves from the unique_ptr to the object; decode_stream_dealloc deletes it.
  reinterpret_cast<DecodeStreamObject*>(self)->state = state.release();
  return self;
}

}  // namespace kestrano::py
