// Writer and reader together: files written here are read back with every
// batch size, and corrupt copies of them are refused without crashing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "arrow/validate.h"
#include "parquet/file_reader.h"
#include "parquet/file_writer.h"
#include "parquet/ipc_schema.h"
#include "testing/temp_dir.h"

namespace kestrano::parquet {
namespace {

using arrow::ArrayPtr;

// mkstemp creates a unique empty file and its descriptor is closed at once, so the test writes
// into an existing file that is removed on destruction.
struct TempPath {
  std::string path;
  TempPath() {
    path = testing::temp_template("kestrano_parquet_");
    const int fd = mkstemp(path.data());
    ::close(fd);
  }
  ~TempPath() { std::remove(path.c_str()); }
};

// Owns the buffers that ArrayData points into; the array keeps this alive through owner.
struct Owned {
  std::vector<uint8_t> validity, offsets, values;
};

// Builds arrays in the C data interface layout from optional values.
ArrayPtr make_array(const char* format, const std::vector<std::optional<int64_t>>& ints,
                    const std::vector<std::optional<std::string>>& texts, int64_t offset = 0) {
  auto o = std::make_shared<Owned>();
  auto a = std::make_shared<arrow::ArrayData>();
  a->type = type_from_format(format);
  const bool text = !texts.empty();
  const size_t n = text ? texts.size() : ints.size();
  // The bitmap has n/8 + 1 bytes, so even an empty array has one byte.
  o->validity.assign(n / 8 + 1, 0);
  const bool large = a->type->id == arrow::TypeId::LargeUtf8;
  // LargeUtf8 offsets take 8 bytes each; the other string type takes 4.
  auto put_offset = [&](int64_t v) {
    if (large) {
      o->offsets.insert(o->offsets.end(), reinterpret_cast<uint8_t*>(&v),
                        reinterpret_cast<uint8_t*>(&v) + 8);
    } else {
      const int32_t w = static_cast<int32_t>(v);
      o->offsets.insert(o->offsets.end(), reinterpret_cast<const uint8_t*>(&w),
                        reinterpret_cast<const uint8_t*>(&w) + 4);
    }
  };
  // Offsets start at 0 and each string appends its end, so n strings give n + 1 offsets. A null
  // adds no bytes and repeats the previous offset.
  if (text) put_offset(0);
  for (size_t i = 0; i < n; ++i) {
    const bool valid = text ? texts[i].has_value() : ints[i].has_value();
    if (valid) o->validity[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    else ++a->null_count;
    if (text) {
      if (valid) o->values.insert(o->values.end(), texts[i]->begin(), texts[i]->end());
      put_offset(static_cast<int64_t>(o->values.size()));
    } else {
      // A null integer still takes 8 bytes of 0, so every value keeps its fixed position.
      const int64_t v = ints[i].value_or(0);
      o->values.insert(o->values.end(), reinterpret_cast<const uint8_t*>(&v),
                       reinterpret_cast<const uint8_t*>(&v) + 8);
    }
  }
  // A trailing byte gives values.data() storage even when no string has any bytes.
  o->values.push_back(0);
  // The first `offset` entries stay in the buffers but fall outside the array: 4 entries with
  // offset 1 give a 3-row slice starting at index 1.
  a->length = static_cast<int64_t>(n) - offset;
  a->offset = offset;
  // Arrays without nulls leave the validity buffer out.
  a->buffers.push_back(a->null_count == 0 ? nullptr : o->validity.data());
  if (text) a->buffers.push_back(o->offsets.data());
  a->buffers.push_back(o->values.data());
  if (offset > 0) a->null_count = -1;  // unknown for a slice: the writer must look at the bitmap
  a->owner = o;
  return a;
}

arrow::SchemaPtr schema_of(std::vector<std::pair<std::string, std::string>> cols) {
  auto s = std::make_shared<arrow::Schema>();
  for (auto& [name, format] : cols) {
    auto f = std::make_shared<arrow::Field>();
    f->name = name;
    f->type = type_from_format(format);
    if (name == "Make") f->metadata = {{"element_id", "26"}, {"variable", "Make"}};
    s->fields.push_back(f);
  }
  return s;
}

int64_t int_at(const arrow::ArrayData& a, int64_t i) {
  int64_t v;
  // buffers[1] is the values buffer of a fixed-width array, after validity; reads are counted from
  // the array's own offset.
  std::memcpy(&v, static_cast<const uint8_t*>(a.buffers[1]) + (a.offset + i) * 8, 8);
  return v;
}

std::string text_at(const arrow::ArrayData& a, int64_t i) {
  int32_t b, e;
  // Reads 32-bit start and end offsets, so this fits only Utf8, not LargeUtf8.
  std::memcpy(&b, static_cast<const uint8_t*>(a.buffers[1]) + (a.offset + i) * 4, 4);
  std::memcpy(&e, static_cast<const uint8_t*>(a.buffers[1]) + (a.offset + i + 1) * 4, 4);
  return std::string(static_cast<const char*>(a.buffers[2]) + b, e - b);
}

// Writes `rows` rows of (n Int64, Make Utf8) in batches of `batch` rows.
void write_sample(const std::string& path, int64_t rows, int64_t batch, int64_t row_group) {
  auto schema = schema_of({{"n", "l"}, {"Make", "u"}});
  auto out = OutputFile::create(path);
  ASSERT_TRUE(out.ok());
  WriterOptions options;
  options.row_group_size = row_group;
  options.page_rows = 7;  // many pages per chunk
  auto w = ParquetWriter::open(std::move(*out), schema, options);
  ASSERT_TRUE(w.ok()) << w.error().message;
  // Writes in chunks of `batch` rows, the last one possibly shorter.
  for (int64_t at = 0; at < rows; at += batch) {
    const int64_t n = std::min(batch, rows - at);
    std::vector<std::optional<int64_t>> ints;
    std::vector<std::optional<std::string>> texts;
    // One leading row the slice skips, so every batch is an offset slice.
    ints.push_back(-1);
    texts.push_back("skipped");
    for (int64_t i = at; i < at + n; ++i) {
      // n is null when i % 4 == 3 and holds i*1000 - 7 otherwise. Make is null when i % 5 == 2,
      // and otherwise holds i % 3 'x' characters followed by i; e.g. row 5 gives "xx5" and row 6
      // gives "6".
      ints.push_back(i % 4 == 3 ? std::nullopt : std::optional<int64_t>(i * 1000 - 7));
      texts.push_back(
          i % 5 == 2 ? std::nullopt
                     : std::optional<std::string>(std::string(i % 3, 'x') + std::to_string(i)));
    }
    arrow::RecordBatch b;
    b.schema = schema;
    b.num_rows = n;
    // Both columns are sliced past the leading row.
    b.columns = {make_array("l", ints, {}, 1), make_array("u", {}, texts, 1)};
    ASSERT_TRUE((*w)->write(b).ok());
  }
  ASSERT_TRUE((*w)->close().ok());
  // Only the slice rows count, not the skipped leading ones.
  EXPECT_EQ((*w)->rows_written(), rows);
}

TEST(ParquetFile, WrittenFilesReadBackWithEveryBatchSize) {
  struct Case {
    int64_t rows, batch, row_group;
  };
  // The cases are 100 rows in 10 groups, 25 rows in groups of 7, 7, 7 and 4, a single row, and one
  // group larger than the data.
  for (const Case& c : {Case{100, 9, 10}, Case{25, 25, 7}, Case{1, 1, 1}, Case{64, 3, 1000}}) {
    TempPath tmp;
    write_sample(tmp.path, c.rows, c.batch, c.row_group);
    auto file = ParquetFile::open(tmp.path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ((*file)->num_rows(), c.rows);
    // Row groups of exactly row_group rows, the remainder last.
    ASSERT_EQ((*file)->num_row_groups(), (c.rows + c.row_group - 1) / c.row_group);
    for (int g = 0; g < (*file)->num_row_groups(); ++g) {
      // E.g. 25 rows in groups of 7: group 3 holds 25 - 21 = 4 rows.
      EXPECT_EQ((*file)->metadata().row_groups[g].num_rows,
                std::min(c.row_group, c.rows - g * c.row_group));
    }
    const auto& schema = *(*file)->schema();
    ASSERT_EQ(schema.fields.size(), 2u);
    // The Make field's metadata set by schema_of survives the round trip.
    EXPECT_EQ(schema.fields[1]->metadata,
              (arrow::Metadata{{"element_id", "26"}, {"variable", "Make"}}));
    EXPECT_EQ((*file)->metadata().created_by, "kestrano " KESTRANO_VERSION);
    // A batch size of 0 counts as 1.
    for (int64_t batch_size : {int64_t{1}, int64_t{4}, int64_t{1000}, int64_t{0}}) {
      // {1, 0, 1} is sorted and de-duplicated to {0, 1}, so columns[0] is n and columns[1] is
      // Make.
      auto reader = (*file)->batch_reader({1, 0, 1}, batch_size);
      ASSERT_TRUE(reader.ok());
      int64_t row = 0;
      while (true) {
        auto b = (*reader)->next();
        ASSERT_TRUE(b.ok()) << b.error().message;
        if (!*b) break;
        const auto& batch = **b;
        EXPECT_LE(batch.num_rows, std::max<int64_t>(batch_size, 1));
        ASSERT_EQ(batch.columns.size(), 2u);
        for (const auto& a : batch.columns) EXPECT_TRUE(arrow::validate_array(*a).ok());
        const auto& n = *batch.columns[0];
        const auto& make = *batch.columns[1];
        // row runs on across batches and row groups, checked against the pattern write_sample
        // wrote.
        for (int64_t i = 0; i < batch.num_rows; ++i, ++row) {
          EXPECT_EQ(n.is_valid(i), row % 4 != 3);
          if (n.is_valid(i)) {
            EXPECT_EQ(int_at(n, i), row * 1000 - 7);
          }
          EXPECT_EQ(make.is_valid(i), row % 5 != 2);
          if (make.is_valid(i)) {
            EXPECT_EQ(text_at(make, i), std::string(row % 3, 'x') + std::to_string(row));
          }
        }
      }
      EXPECT_EQ(row, c.rows);
      // The end repeats.
      auto again = (*reader)->next();
      ASSERT_TRUE(again.ok());
      EXPECT_FALSE(*again);
    }
  }
}

TEST(ParquetFile, EmptyStreamGivesAFileWithoutRowGroups) {
  TempPath tmp;
  // With zero rows no batch is written, so the file has a schema and no row groups.
  write_sample(tmp.path, 0, 10, 10);
  auto file = ParquetFile::open(tmp.path);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((*file)->num_rows(), 0);
  EXPECT_EQ((*file)->num_row_groups(), 0);
  auto reader = (*file)->batch_reader(10);
  ASSERT_TRUE(reader.ok());
  auto b = (*reader)->next();
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(*b);
  // The reader still carries both schema fields.
  EXPECT_EQ((*reader)->schema()->fields.size(), 2u);
}

TEST(ParquetFile, WriterRefusals) {
  TempPath tmp;
  auto out = OutputFile::create(tmp.path);
  ASSERT_TRUE(out.ok());
  // A UTC timestamp column is refused when the writer opens, not when writing.
  auto bad = ParquetWriter::open(std::move(*out), schema_of({{"t", "tsu:UTC"}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("cannot write"), std::string::npos);

  auto out2 = OutputFile::create(tmp.path);
  auto w = ParquetWriter::open(std::move(*out2), schema_of({{"n", "l"}}));
  ASSERT_TRUE(w.ok());
  arrow::RecordBatch b;
  b.num_rows = 1;
  // A Utf8 column given for an Int64 schema field makes the write fail.
  b.columns = {make_array("u", {}, {std::string("x")})};
  EXPECT_FALSE((*w)->write(b).ok());

  auto missing = OutputFile::create("/nonexistent-dir/x.parquet");
  ASSERT_FALSE(missing.ok());
  // The error is the operating system's text alone, without the path.
  EXPECT_EQ(missing.error().message, std::strerror(ENOENT));
}

TEST(ParquetFile, ReaderRefusals) {
  TempPath tmp;
  write_sample(tmp.path, 10, 10, 10);
  auto file = ParquetFile::open(tmp.path);
  ASSERT_TRUE(file.ok());
  // Only columns 0 and 1 exist.
  EXPECT_FALSE((*file)->batch_reader({2}, 10).ok());
  EXPECT_FALSE((*file)->batch_reader({-1}, 10).ok());
  auto missing = ParquetFile::open("/nonexistent-dir/x.parquet");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, std::strerror(ENOENT));
  // Four bytes of magic alone fall under the 12-byte minimum.
  std::ofstream(tmp.path, std::ios::trunc) << "PAR1";
  auto tiny = ParquetFile::open(tmp.path);
  ASSERT_FALSE(tiny.ok());
  EXPECT_NE(tiny.error().message.find("too small"), std::string::npos);
}

// Reads every column of `path` to the end; true when it all succeeded.
bool read_everything(const std::string& path) {
  auto file = ParquetFile::open(path);
  if (!file.ok()) return false;
  auto reader = (*file)->batch_reader(5);
  if (!reader.ok()) return false;
  // The guard ends the read of a file that never reports its end, which then counts as a failure.
  for (int guard = 0; guard < 10000; ++guard) {
    auto b = (*reader)->next();
    if (!b.ok()) return false;
    if (!*b) return true;
    for (const auto& a : (*b)->columns) EXPECT_TRUE(arrow::validate_array(*a).ok());
  }
  return false;
}

TEST(ParquetFile, EveryCorruptByteAndTruncationIsHandled) {
  TempPath good, bad;
  // 30 rows in row groups of 12, 12 and 6.
  write_sample(good.path, 30, 30, 12);
  std::ifstream in(good.path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(read_everything(good.path));
  int refused = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // For each byte the variants flip all of its bits, add one to it, or cut the file before it.
    for (int variant = 0; variant < 3; ++variant) {
      std::string copy = variant == 2 ? bytes.substr(0, i) : bytes;
      if (variant == 0) copy[i] = static_cast<char>(copy[i] ^ 0xff);
      if (variant == 1) copy[i] = static_cast<char>(copy[i] + 1);
      std::ofstream(bad.path, std::ios::binary | std::ios::trunc).write(copy.data(), copy.size());
      refused += read_everything(bad.path) ? 0 : 1;
    }
  }
  // Over three variants per byte, refusals must outnumber the bytes. A crash or an array that
  // fails validation during any read fails the test as well.
  EXPECT_GT(refused, static_cast<int>(bytes.size()));
}

}  // namespace
}  // namespace kestrano::parquet
