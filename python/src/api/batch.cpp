// decode_batch() and decode_batch_json(): many VINs on the worker pool. The
// decoding (and for the JSON form the serialisation and the joining of the
// texts) runs with the interpreter lock released; only building the Python
// objects holds it.
#include "decode/batch.h"
#include "api/api.h"
#include "api/gc_pause.h"
#include "api/results.h"
#include "base/clock.h"
#include "base/worker_pool.h"
#include "binding/args.h"
#include "binding/signals.h"
#include "db/db.h"

#include <functional>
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
            if (out.vins.empty()) reserve_hint(out.vins, hint);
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

// Extracts the arguments and checks that years, when given, has one entry
// per VIN. Nothing is decoded before this passes.
bool prepare(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             BatchArgs& out) {
  if (!extract(sig, args, nargs, kwnames, out)) return false;
  if (out.years && out.years->size() != out.vins.size()) {
    PyErr_Format(PyExc_ValueError,
                 "years has %zu entries but vins has %zu; pass one entry (int or None) per VIN",
                 out.years->size(), out.vins.size());
    return false;
  }
  return true;
}

// Runs a driver on the process's pool, then `finish` on its results there
// too (the JSON join). The caller has released the lock.
template <class R, class Finish = std::identity>
auto run_on_pool(const BatchArgs& a, R (*driver)(const BatchDecodeJob&), Finish finish = {}) {
  const Db& db = ensure_real_artifact();
  const Clock clock = read_clock();
  std::shared_ptr<WorkerPool> pool = worker_pool();
  std::optional<std::span<const std::optional<int32_t>>> years;
  if (a.years) years.emplace(*a.years);
  const BatchDecodeJob job{a.vins, db, clock.now_micros, clock.current_year, years};
  auto results = pool->run([&] { return finish(driver(job)); });
  pool.reset();
  return results;
}

// Frees the results and the VIN texts with the lock released, on the pool:
// a large batch holds hundreds of thousands of each, and freeing them needs
// no Python object.
template <class T>
void drop_unlocked(std::vector<T>& results, std::vector<std::string>& vins) {
  constexpr size_t SMALL = 4096;
  if (results.size() >= SMALL) {
    allow_threads([&] {
      std::shared_ptr<WorkerPool> pool = worker_pool();
      pool->parallel_for(results.size(), [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
          results[k] = T();
          vins[k] = std::string();
        }
      });
    });
  }
  results.clear();
  vins.clear();
}

// The list of dicts of a batch, or null with the exception set (a failure,
// or a signal handler that raised while the list was built). The collector
// is paused meanwhile (see gc_pause.h). The results are freed with the lock
// released either way; the exception is held aside meanwhile, so that no
// deferred release runs while it is pending.
template <class T, class Convert>
PyObject* to_list(std::vector<T>& results, BatchArgs& a, const Convert& convert) {
  Ref list;
  {
    GcPause pause;
    list = convert(results);
  }
  if (!list) {
    HeldException failure;
    failure.fetch();
    drop_unlocked(results, a.vins);
    failure.restore();
    return nullptr;
  }
  drop_unlocked(results, a.vins);
  return list.release();
}

}  // namespace

PyObject* decode_batch_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature sig{"decode_batch", VINS_PARAM, 0, YEARS_FULL};
  BatchArgs a;
  if (!prepare(sig, args, nargs, kwnames, a)) return nullptr;
  if (a.full) {
    auto results = allow_threads_interruptible([&] { return run_on_pool(a, &batch_decode_full); });
    return results ? to_list(*results, a, decode_results_to_list) : nullptr;
  }
  auto results = allow_threads_interruptible([&] { return run_on_pool(a, &batch_decode_flat); });
  return results ? to_list(*results, a, flat_results_to_list) : nullptr;
}

PyObject* decode_batch_json_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  static const Signature sig{"decode_batch_json", VINS_PARAM, 0, YEARS_FULL};
  BatchArgs a;
  if (!prepare(sig, args, nargs, kwnames, a)) return nullptr;
  const auto joined = allow_threads_interruptible([&] {
    return run_on_pool(a, a.full ? &batch_decode_json_full : &batch_decode_json_flat,
                       [](JsonTexts&& texts) { return join_json_array(std::move(texts)); });
  });
  if (!joined) return nullptr;
  return new_str(joined->view()).release();
}

}  // namespace kestrano::py
