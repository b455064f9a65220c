// generate(), sweep(), pairwise() and seeded(): VIN corpora from the archive.
// Arguments are converted with the interpreter lock held; the corpus itself
// is built with it released, and the list of str is built after re-taking it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "base/clock.h"
#include "binding/args.h"
#include "binding/signals.h"
#include "db/db.h"
#include "generate/generate.h"
#include "generate/pairwise.h"
#include "generate/sweep.h"

namespace kestrano::py {

namespace {

const Param N_PARAM[] = {{"n", true}};
// The order here fixes the slots of `values` in generate_body: n is values[0], seed values[1], and
// so on through now at values[8].
const Param GENERATE_KEYWORDS[] = {{"seed", false},         {"wmi", false},
                                   {"make", false},         {"year", false},
                                   {"min_year", false},     {"max_year", false},
                                   {"vehicle_type", false}, {"now", false}};
const Param DIMENSIONS_PARAM[] = {{"dimensions", false}};
const Param LIMIT_PARAM[] = {{"limit", false}};

// The list of a corpus's VINs, or null with the exception of a signal
// handler that raised meanwhile (a corpus may hold millions).
PyObject* list_of(const std::optional<std::vector<std::string>>& corpus) {
  // An empty optional means the build with the lock released was interrupted and its exception is
  // already set, so null is passed on.
  if (!corpus) return nullptr;
  const std::vector<std::string>& texts = *corpus;
  Ref list = new_list(static_cast<Py_ssize_t>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    // Signal handlers run once per 16384 items (at i = 16383, 32767, …); if one raises, the partly
    // filled list is dropped through its Ref.
    if (i % 16384 == 16383 && !run_signal_handlers()) return nullptr;
    // PyList_SetItem steals the new str, which fills the slot of the list created at full length.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_str(texts[i]).release());
  }
  return list.release();
}

Ref attr(PyObject* obj, const char* name) { return Ref(PyObject_GetAttrString(obj, name)); }

// `now` must be a datetime.datetime (a subclass counts).
bool check_datetime(PyObject* obj) {
  // The isinstance check lets subclasses pass; a negative result means isinstance itself raised,
  // and that exception is passed on.
  Ref module(PyImport_ImportModule("datetime"));
  if (!module) return false;
  Ref type = attr(module.get(), "datetime");
  if (!type) return false;
  const int is = PyObject_IsInstance(obj, type.get());
  if (is < 0) return false;
  if (is == 0) {
    set_type_mismatch(obj, "datetime");
    add_processing_note("now");
    return false;
  }
  return true;
}

// Whole seconds (floored; NaN is 0; saturated) times 1,000,000, saturated.
int64_t micros_of_timestamp(double seconds) {
  // 2^63 is exact as a double, while INT64_MAX is not, so testing the floored value against ±2^63
  // keeps the cast below in range; for example 1.5e19 saturates to INT64_MAX.
  constexpr double TWO_TO_63 = 9223372036854775808.0;
  int64_t whole = 0;
  if (!std::isnan(seconds)) {
    const double floored = std::floor(seconds);
    if (floored >= TWO_TO_63) {
      whole = std::numeric_limits<int64_t>::max();
    } else if (floored < -TWO_TO_63) {
      whole = std::numeric_limits<int64_t>::min();
    } else {
      whole = static_cast<int64_t>(floored);
    }
  }
  int64_t micros = 0;
  // Saturation goes by the sign of the seconds: 1e13 s times 1e6 overflows and gives INT64_MAX,
  // while -1.5 floors to -2 and gives -2,000,000.
  if (__builtin_mul_overflow(whole, int64_t{1'000'000}, &micros)) {
    micros = whole < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return micros;
}

// The clock pair frozen at `now`: a naive datetime is read as UTC, an aware
// one through its own offset. Exceptions of the datetime calls pass through.
bool clock_of_datetime(PyObject* now, Clock& out) {
  Ref tzinfo = attr(now, "tzinfo");
  if (!tzinfo) return false;
  Ref aware;
  // A naive datetime gets replace(tzinfo=timezone.utc), because timestamp() on a naive datetime
  // would read it as local time.
  if (tzinfo.get() == Py_None) {
    Ref module(PyImport_ImportModule("datetime"));
    if (!module) return false;
    Ref timezone = attr(module.get(), "timezone");
    if (!timezone) return false;
    Ref utc = attr(timezone.get(), "utc");
    if (!utc) return false;
    Ref replace = attr(now, "replace");
    if (!replace) return false;
    // PyObject_Call needs a positional tuple even when it is empty; tzinfo travels in the keyword
    // dict.
    Ref args(PyTuple_New(0));
    if (!args) return false;
    Ref kwargs = new_dict();
    if (PyDict_SetItemString(kwargs.get(), "tzinfo", utc.get()) < 0) return false;
    aware = Ref(PyObject_Call(replace.get(), args.get(), kwargs.get()));
    if (!aware) return false;
  } else {
    aware = Ref::borrow(now);
  }
  Ref timestamp(PyObject_CallMethod(aware.get(), "timestamp", nullptr));
  if (!timestamp) return false;
  const double seconds = PyFloat_AsDouble(timestamp.get());
  // PyFloat_AsDouble returns -1.0 both on error and for a real timestamp of -1.0, so
  // PyErr_Occurred tells the two apart.
  if (seconds == -1.0 && PyErr_Occurred()) return false;
  out.now_micros = micros_of_timestamp(seconds);
  // The year is derived from the same microseconds, so a frozen `now` fixes both fields of the
  // clock.
  out.current_year = utc_year_of_micros(out.now_micros);
  return true;
}

bool optional_limit(PyObject* obj, uint64_t& out) {
  // An omitted limit is 0; what 0 means is left to the corpus builder.
  out = 0;
  return obj == nullptr || to_u64(obj, "limit", out);
}

}  // namespace

PyObject* generate_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"generate", N_PARAM, 0, GENERATE_KEYWORDS};
  PyObject* values[9];
  if (!parse_args(sig, args, nargs, kwnames, values)) return nullptr;
  uint64_t n = 0;
  uint64_t seed = 0;
  GenerateFilter filter;
  if (!to_u64(values[0], "n", n)) return nullptr;
  // An omitted seed stays 0.
  if (values[1] != nullptr && !to_u64(values[1], "seed", seed)) return nullptr;
  if (!to_optional_text(values[2], "wmi", filter.wmi) ||
      !to_optional_text(values[3], "make", filter.make) ||
      !to_optional_i32(values[4], "year", filter.year) ||
      !to_optional_i32(values[5], "min_year", filter.min_year) ||
      !to_optional_i32(values[6], "max_year", filter.max_year) ||
      !to_optional_i32(values[7], "vehicle_type", filter.vehicle_type)) {
    return nullptr;
  }
  // Passing now=None behaves as if now were omitted, and the process clock is read.
  PyObject* now = values[8] == Py_None ? nullptr : values[8];
  if (now != nullptr && !check_datetime(now)) return nullptr;

  // The size limit is checked only after every argument has been converted and type-checked, so
  // type errors are reported first, and no corpus work starts for an oversized n.
  if (n > GENERATE_MAX) {
    const std::string message = "n=" + std::to_string(n) + " is too large; generate at most " +
                                std::to_string(GENERATE_MAX) + " VINs per call";
    PyErr_SetObject(PyExc_ValueError, new_str(message).get());
    return nullptr;
  }

  Clock clock{};
  if (now != nullptr) {
    if (!clock_of_datetime(now, clock)) return nullptr;
  } else {
    clock = read_clock();
  }

  // The lambda reads only C++ values converted above, which live in this frame until the call
  // returns.
  const auto vins = allow_threads_interruptible(
      [&] { return generate_corpus(ensure_real_artifact(), n, seed, filter, clock); });
  return list_of(vins);
}

PyObject* sweep_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"sweep", DIMENSIONS_PARAM, 0, {}};
  PyObject* values[1];
  if (!parse_args(sig, args, nargs, kwnames, values)) return nullptr;

  std::vector<SweepDimension> dimensions;
  // An omitted or None dimensions sweeps every dimension, in the order of ALL_SWEEP_DIMENSIONS.
  if (values[0] == nullptr || values[0] == Py_None) {
    dimensions.assign(std::begin(ALL_SWEEP_DIMENSIONS), std::end(ALL_SWEEP_DIMENSIONS));
  } else {
    // All names are collected before any is parsed, so a non-text item fails before an unknown
    // name does; the first unknown name in sequence order raises, and duplicates are kept as
    // given.
    std::vector<std::string> names;
    if (!for_each_in_sequence(values[0], "dimensions", [&](PyObject* item) {
          std::string name;
          if (!item_text(item, name)) return false;
          names.push_back(std::move(name));
          return true;
        })) {
      return nullptr;
    }
    for (const std::string& name : names) {
      const auto dimension = parse_dimension(name);
      if (!dimension) {
        PyErr_SetObject(PyExc_ValueError, new_str("unknown dimension: " + name).get());
        return nullptr;
      }
      dimensions.push_back(*dimension);
    }
  }

  const auto vins = allow_threads_interruptible(
      [&] { return sweep_corpus(ensure_real_artifact(), dimensions, read_clock().current_year); });
  return list_of(vins);
}

namespace {

// pairwise() and seeded(): a limit, then the corpus built with the lock released.
template <class Corpus>
PyObject* limited_corpus(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, Corpus corpus) {
  // Both signatures have no positional parameter and the single keyword limit, so one slot is
  // enough.
  PyObject* values[1];
  if (!parse_args(sig, args, nargs, kwnames, values)) return nullptr;
  uint64_t limit = 0;
  if (!optional_limit(values[0], limit)) return nullptr;
  const auto vins = allow_threads_interruptible(
      [&] { return corpus(ensure_real_artifact(), limit, read_clock().current_year); });
  return list_of(vins);
}

}  // namespace

PyObject* pairwise_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"pairwise", {}, 0, LIMIT_PARAM};
  return limited_corpus(sig, args, nargs, kwnames, pairwise_corpus);
}

PyObject* seeded_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"seeded", {}, 0, LIMIT_PARAM};
  return limited_corpus(sig, args, nargs, kwnames, seeded_corpus);
}

}  // namespace kestrano::py
