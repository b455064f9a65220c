// libFuzzer entry point for the Parquet reader: each input is a whole file.
// It is opened, its footer read, and every flat column read to the end in
// batches of a size taken from the input; every array that comes out must
// pass validation. Build it with clang (see KESTRANO_FUZZ in
// core/CMakeLists.txt) and run it over a directory of seed files:
//   build/fuzz/core/parquet_fuzz -max_total_time=300 seeds/
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "arrow/validate.h"
#include "parquet/file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrano;
  const int fd = memfd_create("parquet_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  auto file = parquet::ParquetFile::open("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  if (!file.ok()) return 0;
  std::vector<int> columns;
  for (size_t i = 0; i < (*file)->schema()->fields.size(); ++i) {
    if ((*file)->column_decodable(static_cast<int>(i))) columns.push_back(static_cast<int>(i));
  }
  const int64_t batch_size = size > 0 ? 1 + data[size / 2] * 37 : 1;
  auto reader = (*file)->batch_reader(columns, batch_size);
  if (!reader.ok()) return 0;
  for (int guard = 0; guard < 4096; ++guard) {
    auto batch = (*reader)->next();
    if (!batch.ok() || !*batch) break;
    for (const auto& a : (*batch)->columns) {
      if (!arrow::validate_array(*a).ok()) std::abort();
    }
  }
  return 0;
}
