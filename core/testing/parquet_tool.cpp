// Test-only command-line access to the Parquet reader and writer, so the
// interop tests can drive them from Python:
//   parquet_tool cat FILE [--batch-size N] [COLUMN...]
//       line 1: {"schema": [...], "metadata": {...}, "num_rows": N, "row_groups": N}
//       then one line per batch: {"rows": N, "columns": [[values...], ...]}
//   parquet_tool write FILE [--rows N] [--batch N] [--row-group-size N]
//       writes the sample table (see sample_value below) and prints the rows
//   parquet_tool fuzz FILE ITERATIONS SEED
//       reads mutated copies of FILE from a temporary file (in TMPDIR, else
//       /tmp); prints a summary line. Any crash fails the caller's test.
// Errors print "error: ..." on stderr and exit with status 1.
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arrow/validate.h"
#include "base/json_escape.h"
#include "parquet/file_reader.h"
#include "parquet/file_writer.h"
#include "parquet/ipc_schema.h"

namespace {

using namespace kestrano;
using arrow::TypeId;

// Every command reports errors through this one path: the message goes to stderr prefixed with
// "error: " and the process exits with status 1, even if some output lines were already printed.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << "error: " << message << "\n";
  std::exit(1);
}

// Reads element `i` of type T from a raw buffer through memcpy, so the buffer need not be aligned
// for T. For example, load<int32_t>(base, 3) copies bytes 12 to 15.
template <class T>
T load(const void* base, int64_t i) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + i * sizeof(T), sizeof(T));
  return v;
}

// Two lowercase hex digits per byte, high nibble first, so the byte 0xA5 becomes "a5" and n bytes
// give 2n characters.
std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// JSON has no NaN or infinity, so those come out as the quoted strings "nan", "inf" and "-inf".
// Other values use %.17g, which has enough significant digits for the text to parse back to the
// same double.
std::string number(double d) {
  if (std::isnan(d)) return "\"nan\"";
  if (std::isinf(d)) return d > 0 ? "\"inf\"" : "\"-inf\"";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// Decodes an IEEE half float: 1 sign bit, 5 exponent bits (bias 15) and 10 mantissa bits. Exponent
// 0 is subnormal (m times 2^-24) and 31 is infinity or NaN; otherwise the implicit leading bit is
// added as 1024. For 0x3C00, e = 15 and m = 0, giving 1024 * 2^-10 = 1.
double half_to_double(uint16_t h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const double s = (h & 0x8000) ? -1 : 1;
  if (e == 0) return s * std::ldexp(m, -24);
  if (e == 31) return m ? NAN : s * INFINITY;
  return s * std::ldexp(m + 1024, e - 25);
}

// A little-endian two's complement integer of `n` bytes as decimal text.
// `text` in double quotes (built by appending: GCC 12 warns, wrongly, about
// "literal" + string).
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// Negative numbers are turned into their magnitude first: invert every byte and add 1, carrying
// upward from the low byte. The magnitude is then divided by 10 repeatedly, most significant byte
// first, and each remainder is the next decimal digit from the right. For bytes {0xFF, 0xFF},
// negation gives {1, 0}, one division leaves remainder 1, and the result is "-1".
std::string wide_int(const uint8_t* p, int n) {
  std::vector<uint8_t> mag(p, p + n);
  const bool neg = mag[n - 1] & 0x80;
  if (neg) {  // negate
    int carry = 1;
    for (int i = 0; i < n; ++i) {
      const int v = static_cast<uint8_t>(~mag[i]) + carry;
      mag[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
  }
  std::string digits;
  // The loop ends after the pass that leaves the magnitude zero. An input of zero therefore still
  // gives the single digit "0".
  while (true) {
    bool zero = true;
    int rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      const int cur = rem * 256 + mag[i];
      mag[i] = static_cast<uint8_t>(cur / 10);
      rem = cur % 10;
      if (mag[i]) zero = false;
    }
    digits.push_back(static_cast<char>('0' + rem));
    if (zero) break;
  }
  if (neg) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

// Formats one value for the cat and fuzz output. `i` is relative to the array, so the array's
// offset is added before any buffer is read. buffers[1] holds the values for fixed-width types and
// the offsets for string and binary types.
std::string value_json(const arrow::ArrayData& a, int64_t i) {
  if (!a.is_valid(i)) return "null";
  const int64_t j = i + a.offset;
  const void* v = a.buffers.size() > 1 ? a.buffers[1] : nullptr;
  const std::string& f = a.type->format;
  std::string out;
  switch (a.type->id) {
    case TypeId::Null: return "null";
    case TypeId::Boolean:
      // Booleans are bit-packed with the least significant bit first: row j is bit j % 8 of byte j
      // / 8.
      return (static_cast<const uint8_t*>(v)[j >> 3] >> (j & 7)) & 1 ? "true" : "false";
    case TypeId::Int8: return std::to_string(load<int8_t>(v, j));
    case TypeId::Int16: return std::to_string(load<int16_t>(v, j));
    case TypeId::Int32: return std::to_string(load<int32_t>(v, j));
    case TypeId::Int64: return std::to_string(load<int64_t>(v, j));
    case TypeId::UInt8: return std::to_string(load<uint8_t>(v, j));
    case TypeId::UInt16: return std::to_string(load<uint16_t>(v, j));
    case TypeId::UInt32: return std::to_string(load<uint32_t>(v, j));
    case TypeId::UInt64: return std::to_string(load<uint64_t>(v, j));
    case TypeId::Float16: return number(half_to_double(load<uint16_t>(v, j)));
    case TypeId::Float32: return number(load<float>(v, j));
    case TypeId::Float64: return number(load<double>(v, j));
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary: {
      // Large types use 64-bit offsets and the others 32-bit ones. Value j spans bytes [offset j,
      // offset j+1) of buffers[2]. Binary values are printed as quoted hex, since they need not be
      // text.
      const bool large = a.type->id == TypeId::LargeUtf8 || a.type->id == TypeId::LargeBinary;
      const int64_t b = large ? load<int64_t>(v, j) : load<int32_t>(v, j);
      const int64_t e = large ? load<int64_t>(v, j + 1) : load<int32_t>(v, j + 1);
      const auto* d = static_cast<const uint8_t*>(a.buffers[2]) + b;
      if (a.type->id == TypeId::Utf8 || a.type->id == TypeId::LargeUtf8) {
        append_json_string(out, std::string_view(reinterpret_cast<const char*>(d), e - b));
        return out;
      }
      return quoted(hex(d, e - b));
    }
    // Each element takes exactly byte_width bytes of buffers[1], printed as quoted hex.
    case TypeId::FixedSizeBinary: {
      const int w = a.type->byte_width;
      return quoted(hex(static_cast<const uint8_t*>(v) + j * w, w));
    }
    default: break;
  }
  // Other types: decimals as their unscaled integer text, the temporal types
  // as their stored integer.
  if (f.rfind("d:", 0) == 0) {
    // In the Arrow format string "d:precision,scale[,bitwidth]", a bit width of 256 means 32-byte
    // values. Any other format here is read as 16 bytes.
    const int w = f.find(",256") != std::string::npos ? 32 : 16;
    return quoted(wide_int(static_cast<const uint8_t*>(v) + j * w, w));
  }
  // Dates in days and times in seconds or milliseconds are stored as 32 bits. Every other temporal
  // format starting with "t" is read as a 64-bit integer.
  if (f == "tdD" || f == "tts" || f == "ttm") return std::to_string(load<int32_t>(v, j));
  if (f.rfind("t", 0) == 0) return std::to_string(load<int64_t>(v, j));
  // A type this function does not know prints as "?" rather than stopping the dump.
  return "\"?\"";
}

// Each field becomes an object holding its name, its Arrow format string as "type", its
// nullability, and its metadata pairs in stored order. Duplicate metadata keys are written as they
// are.
std::string schema_json(const arrow::Schema& s) {
  std::string out = "[";
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const auto& f = *s.fields[i];
    if (i) out += ",";
    out += "{\"name\":";
    append_json_string(out, f.name);
    out += ",\"type\":";
    const arrow::DataType* t = f.type.get();
    append_json_string(out, t->format);
    out += ",\"nullable\":";
    out += f.nullable ? "true" : "false";
    out += ",\"metadata\":{";
    for (size_t k = 0; k < f.metadata.size(); ++k) {
      if (k) out += ",";
      append_json_string(out, f.metadata[k].first);
      out += ":";
      append_json_string(out, f.metadata[k].second);
    }
    out += "}}";
  }
  return out + "]";
}

// Arguments after FILE are column names, except "--batch-size N". A trailing "--batch-size" with
// no value is taken as a column name. With no names given, every schema column is read.
int cmd_cat(int argc, char** argv) {
  if (argc < 3) fail("usage: parquet_tool cat FILE [--batch-size N] [COLUMN...]");
  int64_t batch_size = 65536;
  std::vector<std::string> names;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--batch-size") == 0 && i + 1 < argc) {
      // atoll gives 0 for text that is not a number; the value goes to the reader unchecked.
      batch_size = std::atoll(argv[++i]);
    } else {
      names.push_back(argv[i]);
    }
  }
  auto file = parquet::ParquetFile::open(argv[2]);
  if (!file.ok()) fail(file.error().message);
  const auto& schema = *(*file)->schema();
  std::vector<int> columns;
  if (names.empty()) {
    for (size_t i = 0; i < schema.fields.size(); ++i) columns.push_back(static_cast<int>(i));
  } else {
    for (const auto& n : names) {
      int found = -1;
      for (size_t i = 0; i < schema.fields.size(); ++i) {
        // If several fields share a name, the last one wins. A name listed twice reads that column
        // twice.
        if (schema.fields[i]->name == n) found = static_cast<int>(i);
      }
      if (found < 0) fail("no column " + n);
      columns.push_back(found);
    }
  }
  // The header line is printed before any batch is read, so a read error later still leaves the
  // header on stdout before the exit with status 1.
  std::string line = "{\"schema\":" + schema_json(schema) + ",\"metadata\":{";
  for (size_t k = 0; k < schema.metadata.size(); ++k) {
    if (k) line += ",";
    append_json_string(line, schema.metadata[k].first);
    line += ":";
    append_json_string(line, schema.metadata[k].second);
  }
  line += "},\"num_rows\":" + std::to_string((*file)->num_rows()) +
          ",\"row_groups\":" + std::to_string((*file)->num_row_groups()) + "}";
  std::cout << line << "\n";
  auto reader = (*file)->batch_reader(columns, batch_size);
  if (!reader.ok()) fail(reader.error().message);
  while (true) {
    auto batch = (*reader)->next();
    if (!batch.ok()) fail(batch.error().message);
    if (!*batch) break;
    const auto& b = **batch;
    // Each array is validated before any of its values are printed, so value_json never reads from
    // an array that failed validation.
    for (const auto& a : b.columns) {
      auto valid = arrow::validate_array(*a);
      if (!valid.ok()) fail("reader produced an invalid array: " + valid.error().message);
    }
    std::string out = "{\"rows\":" + std::to_string(b.num_rows) + ",\"columns\":[";
    for (size_t c = 0; c < b.columns.size(); ++c) {
      if (c) out += ",";
      out += "[";
      // Output is column-major: each column is one JSON array of its row values, all in the order
      // the columns were requested.
      for (int64_t i = 0; i < b.num_rows; ++i) {
        if (i) out += ",";
        out += value_json(*b.columns[c], i);
      }
      out += "]";
    }
    std::cout << out << "]}\n";
  }
  return 0;
}

// ---- the sample table ------------------------------------------------------

struct Column {
  // Builder for one sample column. `offsets` is used only by string and binary columns, and
  // `nulls` becomes the array's null_count.
  std::vector<uint8_t> validity, values, offsets;
  int64_t nulls = 0;
};

// Grows the bitmap with zero bytes and only ever sets bits. A false value depends on that zero
// fill, so each bit index may be written only once.
void set_bit(std::vector<uint8_t>& bits, int64_t i, bool v) {
  if (bits.size() <= static_cast<size_t>(i >> 3)) bits.resize((i >> 3) + 1, 0);
  if (v) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}

// Arrow C format codes: u is utf8, i is int32, l is int64, g is float64, b is boolean, z is
// binary. Three fields carry metadata pairs so that field metadata goes through the writer too.
arrow::SchemaPtr sample_schema() {
  auto field = [](std::string name, std::string format, arrow::Metadata md = {}) {
    auto f = std::make_shared<arrow::Field>();
    f->name = std::move(name);
    f->type = parquet::type_from_format(std::move(format));
    f->metadata = std::move(md);
    return arrow::FieldPtr(f);
  };
  auto s = std::make_shared<arrow::Schema>();
  s->fields = {
      field("vin", "u"),
      field("year", "i"),
      field("Make", "u", {{"element_id", "26"}, {"variable", "Make"}}),
      field("attr_29", "l", {{"element_id", "29"}, {"variable", "ModelYear"}}),
      field("ratio", "g", {{"element_id", "13"}, {"variable", "DisplacementL"}}),
      field("flag", "b"),
      field("payload", "z"),
  };
  return s;
}

// Appends row `i` of the sample table to the column builders.
void sample_row(int64_t i, int64_t at, std::vector<Column>& cols) {
  // The first call writes the leading zero offset (four zero bytes). Each row then appends its end
  // offset in native byte order. A null row adds no bytes, so its offset repeats: the rows "ab"
  // then null give offsets 0, 2, 2.
  auto str = [&](Column& c, bool valid, const std::string& s) {
    if (c.offsets.empty()) c.offsets.assign(4, 0);
    set_bit(c.validity, at, valid);
    if (!valid) ++c.nulls;
    if (valid) c.values.insert(c.values.end(), s.begin(), s.end());
    const int32_t o = static_cast<int32_t>(c.values.size());
    c.offsets.insert(c.offsets.end(), reinterpret_cast<const uint8_t*>(&o),
                     reinterpret_cast<const uint8_t*>(&o) + 4);
  };
  // A null row still appends its value bytes, so row k always starts at byte k * w.
  auto fixed = [&](Column& c, bool valid, const void* v, size_t w) {
    set_bit(c.validity, at, valid);
    if (!valid) ++c.nulls;
    const auto* p = static_cast<const uint8_t*>(v);
    c.values.insert(c.values.end(), p, p + w);
  };
  // %014 pads the row number to 14 digits: row 42 gives "VIN00000000000042".
  char vin[32];
  std::snprintf(vin, sizeof vin, "VIN%014" PRId64, i);
  str(cols[0], i % 7 != 3, vin);
  const int32_t year = static_cast<int32_t>(1980 + i % 45);
  fixed(cols[1], i % 5 != 0, &year, 4);
  // Empty strings (i % 9 == 0) and nulls (i % 4 == 1) both occur. Non-empty labels hold multibyte
  // UTF-8 around the number.
  std::string label = i % 9 == 0 ? "" : "\xc3\xa9" + std::to_string(i) + "\xe2\x9c\x93";
  str(cols[2], i % 4 != 1, label);
  // These values go beyond the 32-bit range: row 0 gives -5000000000.
  const int64_t count = i * 1000003 - 5000000000;
  fixed(cols[3], i % 11 != 0, &count, 8);
  const double ratio = static_cast<double>(i) * 0.25 - 3.5;
  fixed(cols[4], i % 13 != 0, &ratio, 8);
  // The boolean column packs its values as bits like the validity bitmap, both indexed by `at`,
  // the position within the batch.
  set_bit(cols[5].validity, at, i % 3 != 0);
  if (i % 3 == 0) ++cols[5].nulls;
  set_bit(cols[5].values, at, i % 2 == 0);
  // The payload holds a zero byte and 0xff, so it is not valid UTF-8 and exercises the binary
  // column.
  const std::string payload{static_cast<char>(i % 256), '\0', static_cast<char>(0xff)};
  str(cols[6], i % 6 != 5, payload);
}

// Values depend on the absolute row number first + k, while bit positions use k. The table's
// contents are therefore the same whatever batch size splits it.
arrow::RecordBatch sample_batch(const arrow::SchemaPtr& schema, int64_t first, int64_t n) {
  std::vector<Column> cols(schema->fields.size());
  for (int64_t k = 0; k < n; ++k) sample_row(first + k, k, cols);
  arrow::RecordBatch batch;
  batch.schema = schema;
  batch.num_rows = n;
  for (size_t c = 0; c < cols.size(); ++c) {
    // The builders move into a shared Column kept alive by a->owner. The raw buffer pointers taken
    // below stay valid for as long as the array does.
    auto owned = std::make_shared<Column>(std::move(cols[c]));
    // The bitmap is padded to cover n bits plus a spare byte, and the values get one extra byte.
    // Both vectors are then non-empty, so data() points into storage even for zero rows or a
    // column that wrote no bytes.
    owned->validity.resize((n + 7) / 8 + 1, 0);
    owned->values.resize(owned->values.size() + 1, 0);
    auto a = std::make_shared<arrow::ArrayData>();
    a->type = schema->fields[c]->type;
    a->length = n;
    a->null_count = owned->nulls;
    a->buffers.push_back(owned->validity.data());
    // The buffer order is validity, then offsets (strings only), then values, which is the layout
    // value_json reads.
    if (!owned->offsets.empty()) a->buffers.push_back(owned->offsets.data());
    a->buffers.push_back(owned->values.data());
    a->owner = owned;
    batch.columns.push_back(a);
  }
  return batch;
}

// Options are read in pairs, and an unpaired final argument is ignored. The batch size is clamped
// to at least 1 so the write loop always advances. With 100 rows and batch 64, the batches are 64
// rows then 36.
int cmd_write(int argc, char** argv) {
  if (argc < 3) fail("usage: parquet_tool write FILE [--rows N] [--batch N] [--row-group-size N]");
  int64_t rows = 100, batch = 64, row_group = 1 << 20;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int64_t v = std::atoll(argv[i + 1]);
    if (k == "--rows") rows = v;
    else if (k == "--batch") batch = std::max<int64_t>(v, 1);
    else if (k == "--row-group-size") row_group = v;
    else fail("unknown option " + k);
  }
  auto out = parquet::OutputFile::create(argv[2]);
  if (!out.ok()) fail(out.error().message);
  parquet::WriterOptions options;
  options.row_group_size = row_group;
  options.page_rows = 1000;  // several pages per chunk in small tests
  auto schema = sample_schema();
  auto writer = parquet::ParquetWriter::open(std::move(*out), schema, options);
  if (!writer.ok()) fail(writer.error().message);
  for (int64_t at = 0; at < rows; at += batch) {
    auto st = (*writer)->write(sample_batch(schema, at, std::min(batch, rows - at)));
    if (!st.ok()) fail(st.error().message);
  }
  auto st = (*writer)->close();
  if (!st.ok()) fail(st.error().message);
  // Prints the row count the writer reports after close, for the caller to compare with --rows.
  std::cout << (*writer)->rows_written() << "\n";
  return 0;
}

// ---- mutation fuzzing -------------------------------------------------------

int cmd_fuzz(int argc, char** argv) {
  if (argc < 5) fail("usage: parquet_tool fuzz FILE ITERATIONS SEED");
  std::ifstream in(argv[2], std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Twelve bytes is the smallest Parquet layout: the "PAR1" header, a 4-byte footer length and the
  // "PAR1" trailer.
  if (original.size() < 12) fail("input too small");
  const int64_t iterations = std::atoll(argv[3]);
  // The same seed gives the same sequence of mutations, so a failing run can be repeated exactly.
  std::mt19937_64 rng(std::strtoull(argv[4], nullptr, 10));
  const char* temp_dir = std::getenv("TMPDIR");
  std::string path = std::string(temp_dir && *temp_dir ? temp_dir : "/tmp") +
                     "/parquet_fuzz_XXXXXX";
  // mkstemp picks a unique name. Its descriptor is closed because each iteration rewrites the file
  // by path.
  const int fd = mkstemp(path.data());
  if (fd < 0) fail("mkstemp failed");
  ::close(fd);
  int64_t opened = 0, read_ok = 0, errors = 0;
  for (int64_t it = 0; it < iterations; ++it) {
    std::string data = original;
    // Each iteration applies 1 to 4 edits to a fresh copy of the input.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = rng() % data.size();
      switch (rng() % 4) {
        case 0: data[pos] = static_cast<char>(rng()); break;                    // random byte
        case 1: data[pos] ^= static_cast<char>(1u << (rng() % 8)); break;       // bit flip
        case 2: data[pos] = static_cast<char>(rng() % 2 ? 0xff : 0x00); break;  // extreme
        case 3:                                                                 // truncate
          // Truncation happens on only 1 in 8 of the draws that choose it. It keeps at least one
          // byte, so rng() % data.size() never divides by zero.
          if (rng() % 8 == 0) data.resize(std::max<size_t>(pos, 1));
          break;
      }
    }
    // Mutations near the footer hit the metadata far more often.
    if (rng() % 2 && data.size() > 16) {
      const size_t tail = std::min<size_t>(data.size(), 512);
      // Picks a position within the last 512 bytes, or anywhere in a shorter file.
      const size_t pos = data.size() - 1 - rng() % tail;
      data[pos] = static_cast<char>(rng());
    }
    {
      // The stream is scoped so it is flushed and closed before the reader opens the path.
      std::ofstream o(path, std::ios::binary | std::ios::trunc);
      o.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    auto file = parquet::ParquetFile::open(path);
    if (!file.ok()) {
      ++errors;
      continue;
    }
    ++opened;
    std::vector<int> cols;
    for (size_t c = 0; c < (*file)->schema()->fields.size(); ++c) {
      if ((*file)->column_decodable(static_cast<int>(c))) cols.push_back(static_cast<int>(c));
    }
    // Random batch sizes from 1 to 5000, over only the columns the file reports as decodable.
    auto reader = (*file)->batch_reader(cols, 1 + static_cast<int64_t>(rng() % 5000));
    if (!reader.ok()) {
      ++errors;
      continue;
    }
    bool bad = false;
    // The guard bounds the work on a mutated file that keeps producing batches.
    for (int guard = 0; guard < 100000; ++guard) {
      auto b = (*reader)->next();
      if (!b.ok()) {
        bad = true;
        break;
      }
      if (!*b) break;
      // Arrays that came out must be well formed whatever went in; touch
      // values so a bad buffer would show under the sanitizers.
      for (const auto& a : (*b)->columns) {
        auto valid = arrow::validate_array(*a);
        if (!valid.ok()) {
          std::cerr << "invalid array from a mutated file: " << valid.error().message << "\n";
          std::abort();
        }
        for (int64_t i = 0; i < std::min<int64_t>(a->length, 64); ++i) (void)value_json(*a, i);
      }
    }
    // `errors` counts failures to open, to create a reader, or in next(). `read` counts files read
    // to the end without error.
    if (bad) ++errors;
    else ++read_ok;
  }
  ::unlink(path.c_str());
  // The summary is one JSON line. Failing inputs are counted rather than fatal; only an invalid
  // array aborts.
  std::cout << "{\"iterations\":" << iterations << ",\"opened\":" << opened
            << ",\"read\":" << read_ok << ",\"errors\":" << errors << "}\n";
  return 0;
}

}  // namespace

// Dispatches on the first argument; an unknown command exits with status 1.
int main(int argc, char** argv) {
  if (argc < 2) fail("usage: parquet_tool cat|write|fuzz ...");
  const std::string cmd = argv[1];
  if (cmd == "cat") return cmd_cat(argc, argv);
  if (cmd == "write") return cmd_write(argc, argv);
  if (cmd == "fuzz") return cmd_fuzz(argc, argv);
  fail("unknown command " + cmd);
}
