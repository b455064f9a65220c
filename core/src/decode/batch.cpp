#include "decode/batch.h"

#include <cstring>
#include <mutex>
#include <numeric>

#include "base/panic.h"
#include "base/worker_pool.h"
#include "decode/decode_vin.h"
#include "decode/flatten.h"
#include "decode/json_writer.h"

namespace kestrano {

uint64_t vin_prefix_key(std::string_view vin) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    const uint64_t byte = i < vin.size() ? static_cast<unsigned char>(vin[i]) : 0;
    key = (key << 8) | byte;
  }
  return key;
}

namespace {

// Runs fn(pool) on the pool of the calling worker, or on the process's pool
// (handing the work over) when called from any other thread.
template <class Fn>
auto on_pool(const Fn& fn) {
  if (WorkerPool* pool = WorkerPool::current()) return fn(*pool);
  const std::shared_ptr<WorkerPool> pool = worker_pool();
  return pool->run([&] { return fn(*pool); });
}

std::optional<int32_t> year_of(const BatchDecodeJob& job, uint32_t i) {
  if (job.years && i < job.years->size()) return (*job.years)[i];
  return std::nullopt;
}

DecodeResult decode_index(const BatchDecodeJob& job, uint32_t i) {
  return decode_vin(job.db, job.vins[i], job.now_micros, job.current_year, year_of(job, i));
}

FlatResult decode_flat_index(const BatchDecodeJob& job, uint32_t i) {
  return decode_flat(job.db, job.vins[i], job.now_micros, job.current_year, year_of(job, i));
}

// The input indices ordered by VIN prefix: the order of decoding.
std::vector<uint32_t> decode_order(WorkerPool& pool, const BatchDecodeJob& job) {
  const size_t n = job.vins.size();
  if (n > UINT32_MAX) {
    KESTRANO_PANIC("a batch holds at most 4294967295 VINs, got " + std::to_string(n));
  }
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), uint32_t{0});
  parallel_sort_by_key(pool, order, [&](uint32_t i) { return vin_prefix_key(job.vins[i]); });
  return order;
}

// Moves result k (decoded for input order[k]) to slot order[k], and returns
// the filled slots in slot order.
template <class T>
std::vector<T> scatter(std::vector<T>&& decoded, const std::vector<uint32_t>& order) {
  const size_t n = order.size();
  std::vector<T> slots(n);
  std::vector<bool> filled(n, false);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = order[k];
    if (i >= n)
      KESTRANO_PANIC("index " + std::to_string(i) + " out of range for " + std::to_string(n));
    slots[i] = std::move(decoded[k]);
    filled[i] = true;
  }
  decoded = std::vector<T>();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!filled[i]) continue;
    if (kept != i) slots[kept] = std::move(slots[i]);
    ++kept;
  }
  slots.resize(kept);
  return slots;
}

// `decode(job, i)` decodes input i into a T.
template <class T, class Decode>
std::vector<T> drive(const BatchDecodeJob& job, const Decode& decode) {
  return on_pool([&](WorkerPool& pool) {
    const std::vector<uint32_t> order = decode_order(pool, job);
    std::vector<T> decoded =
        parallel_map<T>(pool, order.size(), [&](size_t k) { return decode(job, order[k]); });
    return scatter(std::move(decoded), order);
  });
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

// Like drive(), but each piece of the parallel map packs its texts into an
// arena of its own, merged into the batch's when the piece is done.
template <class Write>
JsonTexts drive_json(const BatchDecodeJob& job, const Write& write) {
  return on_pool([&](WorkerPool& pool) {
    const std::vector<uint32_t> order = decode_order(pool, job);
    const size_t n = order.size();
    std::vector<std::string_view> decoded(n);
    TextArena storage;
    std::mutex storage_mutex;
    std::atomic<size_t> writes{0};
    pool.parallel_for(n, [&](size_t begin, size_t end) {
      TextArena arena;
      for (size_t k = begin; k < end; ++k) {
        if ((k - begin) % MAP_CHECK_INTERVAL == 0) interruption_point();
        DecodeResult r = decode_index(job, order[k]);
        decoded[k] = arena.append(serialize([&] { return write(std::move(r)); }));
      }
      writes.fetch_add(end - begin);
      std::lock_guard<std::mutex> lock(storage_mutex);
      storage.merge(std::move(arena));
    });
    if (writes.load() != n) {
      KESTRANO_PANIC("expected " + std::to_string(n) + " total writes, but got " +
                     std::to_string(writes.load()));
    }
    return JsonTexts{scatter(std::move(decoded), order), std::move(storage)};
  });
}

}  // namespace

std::vector<DecodeResult> batch_decode_full(const BatchDecodeJob& job) {
  return drive<DecodeResult>(job, decode_index);
}

std::vector<FlatResult> batch_decode_flat(const BatchDecodeJob& job) {
  return drive<FlatResult>(job, decode_flat_index);
}

JsonTexts batch_decode_json_full(const BatchDecodeJob& job) {
  return drive_json(job, [](DecodeResult&& r) { return write_decode_result_json(r); });
}

JsonTexts batch_decode_json_flat(const BatchDecodeJob& job) {
  return drive_json(job, [](DecodeResult&& r) {
    return write_flat_result_json(flatten_result(std::move(r)));
  });
}

JoinedJson join_json_array(JsonTexts&& in) {
  const JsonTexts texts = std::move(in);  // dropped on return
  const size_t n = texts.texts.size();
  // Text k starts at offsets[k], right after its "[" or ",".
  std::vector<size_t> offsets(n);
  size_t at = 1;
  for (size_t k = 0; k < n; ++k) {
    offsets[k] = at;
    at += texts.texts[k].size() + 1;
  }
  JoinedJson out;
  out.size = n == 0 ? 2 : at;
  out.data.reset(new char[at + 1]);  // the text lengths + one byte per text + 2
  char* data = out.data.get();
  data[0] = '[';
  on_pool([&](WorkerPool& pool) {
    pool.parallel_for(n, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        if (k > 0) data[offsets[k] - 1] = ',';
        const std::string_view t = texts.texts[k];
        if (!t.empty()) std::memcpy(data + offsets[k], t.data(), t.size());
      }
    });
    return 0;
  });
  data[out.size - 1] = ']';
  return out;
}

}  // namespace kestrano
