/*
 * Reads and writes Parquet's Thrift compact-protocol structures: the file footer metadata and the
 * page headers. Each struct is read through read_struct, which hands every field id and wire type
 * to a per-struct lambda. The lambda either consumes the value and returns true, or returns false
 * so that the field is skipped. Unknown ids and mistyped fields are therefore passed over, not
 * treated as errors, and a reader failure ends every nested loop. The two public parsers check
 * that failure and the required fields only at the end. The writers emit fields in ascending id
 * order through a ThriftWriter and return its bytes.
 */
#include "parquet/metadata.h"

#include "parquet/thrift.h"

namespace kestrano::parquet {

namespace {

using arrow::Error;
using arrow::Result;

// Runs `on_field(id, type)` for every field of a struct; a handler returns
// false for a field it does not take, which is then skipped. A field of the
// wrong type is skipped too (handlers check the type they expect).
template <class F>
void read_struct(ThriftReader& r, F&& on_field) {
  // last starts at 0 for each struct and is passed into every field() call, because
  // compact-protocol field headers may store an id as a delta from the previous one.
  int16_t last = 0, id;
  TType type;
  // The loop ends at the struct's stop field or at the first reader failure; a handler that
  // returns true must have consumed the value itself.
  while (!r.failed() && r.field(last, id, type)) {
    // Skipping by wire type leaves the reader positioned at the next field header, so unknown
    // fields never desynchronise the stream.
    if (!on_field(id, type)) r.skip(type);
  }
}

// Any integer wire type is accepted for an integer field, so values written with a narrower or
// wider type than expected still decode.
bool is_int(TType t) {
  return t == TType::I32 || t == TType::I16 || t == TType::Byte || t == TType::I64;
}
// In the compact protocol a bool field's value is encoded in its type, so there is no payload to
// read; bool_of(ft) yields it.
bool is_bool(TType t) { return t == TType::BoolTrue || t == TType::BoolFalse; }

int32_t read_int32(ThriftReader& r, TType t) {
  // A Byte is read as one raw byte and sign-extended through int8_t (0xFF gives -1); the other
  // integer types go through i32().
  if (t == TType::Byte) return static_cast<int8_t>(r.byte());
  return r.i32();
}

// Reads a list of strings.
void read_string_list(ThriftReader& r, std::vector<std::string>& out) {
  TType et;
  uint32_t n;
  if (!r.list(et, n)) return;
  // Elements of a non-binary type are consumed and dropped so the enclosing struct stays aligned;
  // out is left unchanged.
  if (et != TType::Binary) {
    for (uint32_t i = 0; i < n && !r.failed(); ++i) r.skip(et);
    return;
  }
  for (uint32_t i = 0; i < n && !r.failed(); ++i) out.emplace_back(r.binary());
}

// Reads a list of structs, calling `read_one` for each element.
template <class F>
void read_struct_list(ThriftReader& r, F&& read_one) {
  TType et;
  uint32_t n;
  if (!r.list(et, n)) return;
  // The failed() check stops iteration once the reader fails, so a corrupt element count cannot
  // drive further reads.
  for (uint32_t i = 0; i < n && !r.failed(); ++i) {
    if (et == TType::Struct) {
      read_one();
    } else {
      r.skip(et);
    }
  }
}

TimeUnit read_time_unit(ThriftReader& r) {
  // Millis is the result when the unit struct has no recognised member.
  TimeUnit unit = TimeUnit::Millis;
  read_struct(r, [&](int16_t id, TType t) {
    // The unit is a union of empty structs whose member id picks the unit: 1 millis, 2 micros, 3
    // nanos. The empty body is then skipped, and if several members appear, the last one wins.
    if (t != TType::Struct) return false;
    if (id == 1) unit = TimeUnit::Millis;
    else if (id == 2) unit = TimeUnit::Micros;
    else if (id == 3) unit = TimeUnit::Nanos;
    else return false;
    r.skip(t);
    return true;
  });
  return unit;
}

LogicalType read_logical_type(ThriftReader& r) {
  LogicalType lt;
  read_struct(r, [&](int16_t id, TType t) {
    if (t != TType::Struct) return false;
    // The union member id becomes the kind before the switch, so an id with no case keeps its
    // value in lt.kind even though its body is skipped.
    lt.kind = static_cast<LogicalKind>(id);
    switch (lt.kind) {
      case LogicalKind::Decimal:
        read_struct(r, [&](int16_t fid, TType ft) {
          if (!is_int(ft)) return false;
          // Decimal stores scale as field 1 and precision as field 2.
          if (fid == 1) lt.scale = read_int32(r, ft);
          else if (fid == 2) lt.precision = read_int32(r, ft);
          else return false;
          return true;
        });
        return true;
      case LogicalKind::Time:
      case LogicalKind::Timestamp:
        read_struct(r, [&](int16_t fid, TType ft) {
          // Time and Timestamp store the UTC flag as field 1 and the unit struct as field 2.
          if (fid == 1 && is_bool(ft)) {
            lt.adjusted_to_utc = ThriftReader::bool_of(ft);
            return true;
          }
          if (fid == 2 && ft == TType::Struct) {
            lt.unit = read_time_unit(r);
            return true;
          }
          return false;
        });
        return true;
      case LogicalKind::Integer:
        read_struct(r, [&](int16_t fid, TType ft) {
          if (fid == 1 && is_int(ft)) {
            // Narrowed to int8_t; bit widths of 8, 16, 32 and 64 fit.
            lt.bit_width = static_cast<int8_t>(read_int32(r, ft));
            return true;
          }
          if (fid == 2 && is_bool(ft)) {
            lt.is_signed = ThriftReader::bool_of(ft);
            return true;
          }
          return false;
        });
        return true;
      default: return false;  // an empty struct or a kind we only name: skipped
    }
  });
  return lt;
}

SchemaElement read_schema_element(ThriftReader& r) {
  SchemaElement e;
  read_struct(r, [&](int16_t id, TType t) {
    // The name is field 4 and the logical type is field 10; every other field this struct keeps is
    // an integer.
    if (id == 4 && t == TType::Binary) {
      e.name = std::string(r.binary());
      return true;
    }
    if (id == 10 && t == TType::Struct) {
      e.logical = read_logical_type(r);
      return true;
    }
    // Every integer field is consumed here, including ids without a case below, so the handler
    // returns true and their values are dropped.
    if (!is_int(t)) return false;
    const int32_t v = read_int32(r, t);
    switch (id) {
      // Enum casts are unchecked; an out-of-range number is stored as it stands.
      case 1: e.type = static_cast<PhysicalType>(v); break;
      case 2: e.type_length = v; break;
      case 3: e.repetition = static_cast<Repetition>(v); break;
      case 5: e.num_children = v; break;
      case 6: e.converted_type = static_cast<ConvertedType>(v); break;
      case 7: e.scale = v; break;
      case 8: e.precision = v; break;
      default: break;  // field_id and future integer fields
    }
    return true;
  });
  return e;
}

KeyValue read_key_value(ThriftReader& r) {
  KeyValue kv;
  read_struct(r, [&](int16_t id, TType t) {
    if (t != TType::Binary) return false;
    if (id == 1) kv.key = std::string(r.binary());
    else if (id == 2) kv.value = std::string(r.binary());
    else return false;
    return true;
  });
  return kv;
}

std::optional<int64_t> read_statistics_null_count(ThriftReader& r) {
  std::optional<int64_t> nulls;
  read_struct(r, [&](int16_t id, TType t) {
    // Only null_count (field 3) is kept; every other statistics field is skipped.
    if (id == 3 && is_int(t)) {
      nulls = r.i64();
      return true;
    }
    return false;
  });
  return nulls;
}

ColumnMetaData read_column_meta(ThriftReader& r) {
  ColumnMetaData m;
  read_struct(r, [&](int16_t id, TType t) {
    switch (id) {
      case 2:
        if (t != TType::List) return false;
        {
          TType et;
          uint32_t n;
          // A failed list header still counts as handled; the reader's failure then ends parsing
          // and is reported by the caller.
          if (!r.list(et, n)) return true;
          for (uint32_t i = 0; i < n && !r.failed(); ++i) {
            // Encodings are read as i32 values; elements of a non-integer type are skipped.
            if (is_int(et)) m.encodings.push_back(static_cast<Encoding>(r.i32()));
            else r.skip(et);
          }
        }
        return true;
      case 3:
        if (t != TType::List) return false;
        read_string_list(r, m.path_in_schema);
        return true;
      case 12:
        if (t != TType::Struct) return false;
        m.null_count = read_statistics_null_count(r);
        return true;
      default: break;
    }
    // The remaining known ids are all integer fields; any other id or type is skipped.
    if (!is_int(t)) return false;
    switch (id) {
      case 1: m.type = static_cast<PhysicalType>(r.i32()); return true;
      case 4: m.codec = static_cast<Codec>(r.i32()); return true;
      case 5: m.num_values = r.i64(); return true;
      case 6: m.total_uncompressed_size = r.i64(); return true;
      case 7: m.total_compressed_size = r.i64(); return true;
      case 9: m.data_page_offset = r.i64(); return true;
      case 11: m.dictionary_page_offset = r.i64(); return true;
      default: return false;
    }
  });
  return m;
}

ColumnChunk read_column_chunk(ThriftReader& r) {
  ColumnChunk c;
  read_struct(r, [&](int16_t id, TType t) {
    if (id == 1 && t == TType::Binary) {
      c.file_path = std::string(r.binary());
      return true;
    }
    if (id == 2 && is_int(t)) {
      c.file_offset = r.i64();
      return true;
    }
    if (id == 3 && t == TType::Struct) {
      c.meta_data = read_column_meta(r);
      return true;
    }
    // Fields 8 and 9 only mark the chunk as encrypted; their contents are still skipped by
    // returning false.
    if (id == 8 || id == 9) c.encrypted = true;
    return false;
  });
  return c;
}

RowGroup read_row_group(ThriftReader& r) {
  RowGroup g;
  read_struct(r, [&](int16_t id, TType t) {
    if (id == 1 && t == TType::List) {
      read_struct_list(r, [&] { g.columns.push_back(read_column_chunk(r)); });
      return true;
    }
    if (id == 2 && is_int(t)) {
      g.total_byte_size = r.i64();
      return true;
    }
    if (id == 3 && is_int(t)) {
      g.num_rows = r.i64();
      return true;
    }
    return false;
  });
  return g;
}

}  // namespace

Result<FileMetaData> parse_file_metadata(std::span<const uint8_t> bytes) {
  ThriftReader r(bytes);
  FileMetaData md;
  // The flags tell an absent field from one present with a zero value, such as num_rows = 0 in an
  // empty file.
  bool has_schema = false, has_rows = false;
  read_struct(r, [&](int16_t id, TType t) {
    switch (id) {
      case 1:
        if (!is_int(t)) return false;
        md.version = r.i32();
        return true;
      case 2:
        if (t != TType::List) return false;
        has_schema = true;
        read_struct_list(r, [&] { md.schema.push_back(read_schema_element(r)); });
        return true;
      case 3:
        if (!is_int(t)) return false;
        has_rows = true;
        md.num_rows = r.i64();
        return true;
      case 4:
        if (t != TType::List) return false;
        read_struct_list(r, [&] { md.row_groups.push_back(read_row_group(r)); });
        return true;
      case 5:
        if (t != TType::List) return false;
        read_struct_list(r, [&] { md.key_value_metadata.push_back(read_key_value(r)); });
        return true;
      case 6:
        if (t != TType::Binary) return false;
        md.created_by = std::string(r.binary());
        return true;
      default: return false;
    }
  });
  // The reader failure is checked first, so a truncated footer reports the reader's error rather
  // than a missing field.
  if (r.failed()) return Error::io("corrupt file metadata: " + r.error());
  if (!has_schema || md.schema.empty()) return Error::io("corrupt file metadata: no schema");
  // A negative row count, e.g. -1, is rejected just like an absent one.
  if (!has_rows || md.num_rows < 0) return Error::io("corrupt file metadata: no row count");
  return md;
}

// On success, header_size receives the number of bytes the header used, so the page body starts at
// that offset in bytes; trailing bytes beyond the header are allowed.
Result<PageHeader> parse_page_header(std::span<const uint8_t> bytes, size_t& header_size) {
  ThriftReader r(bytes);
  PageHeader h;
  // Only the compressed size sets has_sizes, so an absent uncompressed size keeps PageHeader's
  // default value.
  bool has_type = false, has_sizes = false;
  read_struct(r, [&](int16_t id, TType t) {
    switch (id) {
      case 1:
        if (!is_int(t)) return false;
        h.type = static_cast<PageType>(r.i32());
        has_type = true;
        return true;
      case 2:
        if (!is_int(t)) return false;
        h.uncompressed_page_size = r.i32();
        return true;
      case 3:
        if (!is_int(t)) return false;
        h.compressed_page_size = r.i32();
        has_sizes = true;
        return true;
      case 5:
        if (t != TType::Struct) return false;
        // The optional is engaged before its body is read, so even an empty nested struct records
        // which kind of page this is.
        h.data_page.emplace();
        read_struct(r, [&](int16_t fid, TType ft) {
          if (!is_int(ft)) return false;
          auto& d = *h.data_page;
          switch (fid) {
            case 1: d.num_values = r.i32(); return true;
            case 2: d.encoding = static_cast<Encoding>(r.i32()); return true;
            case 3: d.definition_level_encoding = static_cast<Encoding>(r.i32()); return true;
            case 4: d.repetition_level_encoding = static_cast<Encoding>(r.i32()); return true;
            default: return false;
          }
        });
        return true;
      case 7:
        if (t != TType::Struct) return false;
        h.dictionary_page.emplace();
        read_struct(r, [&](int16_t fid, TType ft) {
          if (!is_int(ft)) return false;
          auto& d = *h.dictionary_page;
          switch (fid) {
            case 1: d.num_values = r.i32(); return true;
            case 2: d.encoding = static_cast<Encoding>(r.i32()); return true;
            default: return false;
          }
        });
        return true;
      case 8:
        if (t != TType::Struct) return false;
        h.data_page_v2.emplace();
        read_struct(r, [&](int16_t fid, TType ft) {
          auto& d = *h.data_page_v2;
          // is_compressed is a bool, so it is tested before the integer-type check that would
          // otherwise reject it.
          if (fid == 7 && is_bool(ft)) {
            d.is_compressed = ThriftReader::bool_of(ft);
            return true;
          }
          if (!is_int(ft)) return false;
          switch (fid) {
            case 1: d.num_values = r.i32(); return true;
            case 2: d.num_nulls = r.i32(); return true;
            case 3: d.num_rows = r.i32(); return true;
            case 4: d.encoding = static_cast<Encoding>(r.i32()); return true;
            case 5: d.definition_levels_byte_length = r.i32(); return true;
            case 6: d.repetition_levels_byte_length = r.i32(); return true;
            default: return false;
          }
        });
        return true;
      default: return false;
    }
  });
  if (r.failed()) return Error::io("corrupt page header: " + r.error());
  if (!has_type || !has_sizes) return Error::io("corrupt page header: missing type or size");
  // Negative sizes are refused here so that callers never size buffers or offsets from them.
  if (h.compressed_page_size < 0 || h.uncompressed_page_size < 0) {
    return Error::io("corrupt page header: negative page size");
  }
  // After the stop field, position() equals the header's encoded length.
  header_size = r.position();
  return h;
}

namespace {

// The logical type is written as a union: an outer struct with one member whose id is the kind.
// Only Integer carries fields (bit width as a byte, signedness); every other kind is written as an
// empty member struct.
void write_logical_type(ThriftWriter& w, const LogicalType& lt) {
  w.begin_struct();
  w.field(static_cast<int16_t>(lt.kind), TType::Struct);
  w.begin_struct();
  if (lt.kind == LogicalKind::Integer) {
    w.field(1, TType::Byte);
    w.byte(static_cast<uint8_t>(lt.bit_width));
    w.field_bool(2, lt.is_signed);
  }
  w.end_struct();
  w.end_struct();
}

}  // namespace

std::vector<uint8_t> serialize_file_metadata(const FileMetaData& md) {
  ThriftWriter w;
  w.begin_struct();
  w.field_i32(1, md.version);
  w.field(2, TType::List);
  w.list(TType::Struct, static_cast<uint32_t>(md.schema.size()));
  for (const auto& e : md.schema) {
    w.begin_struct();
    // Leaves carry a physical type; groups have none and write num_children (field 5) instead.
    if (e.type) w.field_i32(1, static_cast<int32_t>(*e.type));
    // Comparing the optional with a value is false when it is empty, so only fixed-length leaves
    // write type_length.
    if (e.type == PhysicalType::FixedLenByteArray) w.field_i32(2, e.type_length);
    if (e.repetition) w.field_i32(3, static_cast<int32_t>(*e.repetition));
    w.field_binary(4, e.name);
    if (!e.type) w.field_i32(5, e.num_children);
    if (e.converted_type) w.field_i32(6, static_cast<int32_t>(*e.converted_type));
    if (e.logical.kind != LogicalKind::None) {
      w.field(10, TType::Struct);
      write_logical_type(w, e.logical);
    }
    w.end_struct();
  }
  w.field_i64(3, md.num_rows);
  w.field(4, TType::List);
  w.list(TType::Struct, static_cast<uint32_t>(md.row_groups.size()));
  int16_t ordinal = 0;
  for (const auto& g : md.row_groups) {
    w.begin_struct();
    w.field(1, TType::List);
    w.list(TType::Struct, static_cast<uint32_t>(g.columns.size()));
    int64_t compressed = 0;
    for (const auto& c : g.columns) {
      // Every column chunk must carry meta_data here; it is dereferenced without a check.
      const ColumnMetaData& m = *c.meta_data;
      compressed += m.total_compressed_size;
      w.begin_struct();
      w.field_i64(2, c.file_offset);
      w.field(3, TType::Struct);
      w.begin_struct();
      w.field_i32(1, static_cast<int32_t>(m.type));
      w.field(2, TType::List);
      // List elements have no field headers; each encoding is written directly as a zigzag varint.
      w.list(TType::I32, static_cast<uint32_t>(m.encodings.size()));
      for (Encoding e : m.encodings) w.zigzag(static_cast<int32_t>(e));
      w.field(3, TType::List);
      w.list(TType::Binary, static_cast<uint32_t>(m.path_in_schema.size()));
      for (const auto& p : m.path_in_schema) w.binary(p);
      w.field_i32(4, static_cast<int32_t>(m.codec));
      w.field_i64(5, m.num_values);
      w.field_i64(6, m.total_uncompressed_size);
      w.field_i64(7, m.total_compressed_size);
      w.field_i64(9, m.data_page_offset);
      if (m.dictionary_page_offset) w.field_i64(11, *m.dictionary_page_offset);
      if (m.null_count) {
        w.field(12, TType::Struct);
        w.begin_struct();
        w.field_i64(3, *m.null_count);
        w.end_struct();
      }
      w.end_struct();
      w.end_struct();
    }
    w.field_i64(2, g.total_byte_size);
    w.field_i64(3, g.num_rows);
    // Field 5 is the row group's file offset: the first column's dictionary page if it has one,
    // otherwise its data page (dictionary at 4 and data at 120 gives 4).
    if (!g.columns.empty())
      w.field_i64(5, g.columns.front().meta_data->dictionary_page_offset.value_or(
                         g.columns.front().meta_data->data_page_offset));
    // Field 6 totals the columns' compressed sizes, e.g. chunks of 100 and 250 give 350.
    w.field_i64(6, compressed);
    w.field(7, TType::I16);
    // Field 7 is the row group's 0-based ordinal, written as an i16.
    w.zigzag(ordinal++);
    w.end_struct();
  }
  if (!md.key_value_metadata.empty()) {
    w.field(5, TType::List);
    w.list(TType::Struct, static_cast<uint32_t>(md.key_value_metadata.size()));
    for (const auto& kv : md.key_value_metadata) {
      w.begin_struct();
      w.field_binary(1, kv.key);
      // A key without a value omits field 2 entirely.
      if (kv.value) w.field_binary(2, *kv.value);
      w.end_struct();
    }
  }
  if (!md.created_by.empty()) w.field_binary(6, md.created_by);
  // Column orders: the type-defined order for every leaf column.
  int32_t leaves = 0;
  for (const auto& e : md.schema) leaves += e.type ? 1 : 0;
  w.field(7, TType::List);
  w.list(TType::Struct, static_cast<uint32_t>(leaves));
  for (int32_t i = 0; i < leaves; ++i) {
    w.begin_struct();
    // Each column order is the union member 1 (type-defined order), which is an empty struct.
    w.field(1, TType::Struct);
    w.begin_struct();
    w.end_struct();
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.bytes());
}

std::vector<uint8_t> serialize_page_header(const PageHeader& h) {
  ThriftWriter w;
  w.begin_struct();
  // Type and both sizes are always written; each page-kind struct is written only when its
  // optional is engaged.
  w.field_i32(1, static_cast<int32_t>(h.type));
  w.field_i32(2, h.uncompressed_page_size);
  w.field_i32(3, h.compressed_page_size);
  if (h.data_page) {
    const auto& d = *h.data_page;
    w.field(5, TType::Struct);
    w.begin_struct();
    w.field_i32(1, d.num_values);
    w.field_i32(2, static_cast<int32_t>(d.encoding));
    w.field_i32(3, static_cast<int32_t>(d.definition_level_encoding));
    w.field_i32(4, static_cast<int32_t>(d.repetition_level_encoding));
    w.end_struct();
  }
  if (h.dictionary_page) {
    const auto& d = *h.dictionary_page;
    w.field(7, TType::Struct);
    w.begin_struct();
    w.field_i32(1, d.num_values);
    w.field_i32(2, static_cast<int32_t>(d.encoding));
    w.end_struct();
  }
  if (h.data_page_v2) {
    const auto& d = *h.data_page_v2;
    w.field(8, TType::Struct);
    w.begin_struct();
    w.field_i32(1, d.num_values);
    w.field_i32(2, d.num_nulls);
    w.field_i32(3, d.num_rows);
    w.field_i32(4, static_cast<int32_t>(d.encoding));
    w.field_i32(5, d.definition_levels_byte_length);
    w.field_i32(6, d.repetition_levels_byte_length);
    w.field_bool(7, d.is_compressed);
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.bytes());
}

}  // namespace kestrano::parquet
