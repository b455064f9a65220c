/*
 * Decodes a batch of VINs in parallel on a worker pool and returns one result per VIN in input
 * order. drive sorts input indices by each VIN's first eight bytes, maps the decode plus a
 * per-driver step over that order, then scatters each result back to its index. run_driver picks
 * the pool. The four public drivers differ only in the step: keep the result, flatten it, or
 * serialize either to JSON.
 */
#include "lib/batch.h"

#include <numeric>

#include "db/panic.h"
#include "decode/decode.h"
#include "lib/worker_pool.h"

namespace kestrano {

// Packs the bytes big-endian, so comparing keys as numbers matches comparing the bytes; "AB" gives
// 0x4142000000000000, as if padded with zeros.
uint64_t vin_prefix_key(std::string_view vin) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    const uint64_t byte = i < vin.size() ? static_cast<unsigned char>(vin[i]) : 0;
    key = (key << 8) | byte;
  }
  return key;
}

namespace {

DecodeResult decode_index(const BatchDecodeJob& job, uint32_t i) {
  std::optional<int32_t> year;
  // A years list shorter than the batch leaves the later VINs without a year.
  if (job.years && i < job.years->size()) year = (*job.years)[i];
  return decode_vin(job.db, job.vins[i], job.now_micros, job.current_year, year);
}

// Sort the indices by VIN prefix, decode in that order in parallel, then move
// each result to its input position.
template <class T, class Step>
std::vector<T> drive(WorkerPool& pool, const BatchDecodeJob& job, const Step& step) {
  const size_t n = job.vins.size();
  // Indices are held as uint32_t, so a larger batch could not be numbered.
  if (n > UINT32_MAX) {
    KESTRANO_PANIC("a batch holds at most 4294967295 VINs, got " + std::to_string(n));
  }
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), uint32_t{0});
  // Only the indices are sorted; job.vins stays in caller order.
  parallel_sort_by_key(pool, order, [&](uint32_t i) { return vin_prefix_key(job.vins[i]); });

  std::vector<T> decoded =
      parallel_map<T>(pool, n, [&](size_t k) { return step(decode_index(job, order[k])); });

  // order is a permutation of 0..n-1, so each result lands at its input index once.
  std::vector<T> slots(n);
  std::vector<bool> filled(n, false);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = order[k];
    if (i >= n) KESTRANO_PANIC("index " + std::to_string(i) + " out of range for " + std::to_string(n));
    slots[i] = std::move(decoded[k]);
    filled[i] = true;
  }
  // Frees the sorted-order results before compaction.
  decoded = std::vector<T>();
  size_t kept = 0;
  // Keeps filled slots in input order; with order a permutation, every slot is filled and kept
  // ends at n.
  for (size_t i = 0; i < n; ++i) {
    if (!filled[i]) continue;
    if (kept != i) slots[kept] = std::move(slots[i]);
    ++kept;
  }
  slots.resize(kept);
  return slots;
}

template <class T, class Step>
std::vector<T> run_driver(const BatchDecodeJob& job, const Step& step) {
  // A call from a worker reuses that worker's pool; any other thread hands the whole drive to
  // worker_pool() and returns its result.
  if (WorkerPool* pool = WorkerPool::current()) return drive<T>(*pool, job, step);
  const std::shared_ptr<WorkerPool> pool = worker_pool();
  return pool->run([&] { return drive<T>(*pool, job, step); });
}

// The writers cannot fail short of running out of memory; a failure is a
// broken invariant of the batch.
template <class Write>
std::string serialize(const Write& write) {
  try {
    return write();
  } catch (const Panic&) {
    throw;
  } catch (const std::exception&) {
    KESTRANO_PANIC("decode results are infallibly serializable");
  }
}

}  // namespace

std::vector<DecodeResult> batch_decode_full(const BatchDecodeJob& job) {
  return run_driver<DecodeResult>(job, [](DecodeResult&& r) { return std::move(r); });
}

std::vector<FlatResult> batch_decode_flat(const BatchDecodeJob& job) {
  return run_driver<FlatResult>(job, [](DecodeResult&& r) { return flatten_result(std::move(r)); });
}

std::vector<std::string> batch_decode_json_full(const BatchDecodeJob& job) {
  return run_driver<std::string>(job, [](DecodeResult&& r) {
    return serialize([&] { return write_decode_result_json(r); });
  });
}

std::vector<std::string> batch_decode_json_flat(const BatchDecodeJob& job) {
  return run_driver<std::string>(job, [](DecodeResult&& r) {
    // Flattened before serializing, so the JSON holds the flat form rather than the full result.
    const FlatResult flat = flatten_result(std::move(r));
    return serialize([&] { return write_flat_result_json(flat); });
  });
}

}  // namespace kestrano
