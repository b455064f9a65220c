/*
 * Converts between an Arrow schema and the encapsulated IPC Schema message that is stored,
 * base64-encoded, under ARROW:schema. Reading goes through FbReader, which checks every access
 * against the buffer bounds and latches one ok_ flag, so read_field and parse_ipc_schema_message
 * test r.ok() once at the end. read_field maps each field's type union to a format string, and
 * type_from_format builds the type from it. Writing goes through FbBuilder, which lays tables out
 * front to back and writes their children afterwards through deferred Writer callbacks, patching
 * forward offsets. type_writer limits writing to the flat types it lists.
 */
#include "parquet/ipc_schema.h"

#include <cstring>
#include <functional>

#include "arrow/format.h"
#include "parquet/base64.h"

namespace kestrano::parquet {

using arrow::DataType;
using arrow::DataTypePtr;
using arrow::Error;
using arrow::Field;
using arrow::Result;
using arrow::TypeId;

// A simple format gives its plain type only when there are no children. "w:16" becomes
// fixed_size_binary(16), and "w:" with no digits gives width 0. A width with a non-digit, or one
// that grows too large, is retried as "?" plus the format, which no longer starts with "w:".
DataTypePtr type_from_format(std::string format, std::vector<arrow::FieldPtr> children) {
  if (auto id = arrow::simple_type_of_format(format); id && children.empty())
    return arrow::type_of(*id);
  if (format.rfind("w:", 0) == 0) {
    int64_t n = 0;
    for (char c : std::string_view(format).substr(2)) {
      if (c < '0' || c > '9' || n > INT32_MAX / 10) return type_from_format("?" + format);
      n = n * 10 + (c - '0');
    }
    return arrow::fixed_size_binary(static_cast<int32_t>(n));
  }
  if (format == "+s") return arrow::struct_type(std::move(children));
  // Any other format keeps its text and children in an Other type, so an unknown type can still be
  // carried.
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Other;
  t->format = std::move(format);
  t->children = std::move(children);
  return t;
}

namespace {

// ---- reading ---------------------------------------------------------------

constexpr int MAX_DEPTH = 64;

// Reads a flatbuffer in place. A failed check clears ok_ for good, but later reads may still
// return values, so callers read everything they need and then test ok().
class FbReader {
 public:
  explicit FbReader(std::string_view buf) : buf_(buf) {}
  bool ok() const { return ok_; }

  // pos is the table's start, vt its vtable's start and vt_size the vtable's length in bytes.
  struct Table {
    size_t pos = 0, vt = 0;
    uint16_t vt_size = 0;
  };

  template <class T>
  T load(size_t pos) {
    // Written as a subtraction after the pos check, so no addition can wrap around.
    if (pos > buf_.size() || buf_.size() - pos < sizeof(T)) {
      ok_ = false;
      return T{};
    }
    T v;
    std::memcpy(&v, buf_.data() + pos, sizeof(T));
    return v;
  }

  // A table starts with a signed offset back to its vtable: a table at 24 holding 8 has its vtable
  // at 16. The vtable must be at least 4 bytes, for its two size fields, and must fit within the
  // buffer.
  bool table_at(size_t pos, Table& t) {
    const int32_t so = load<int32_t>(pos);
    if (!ok_) return false;
    const int64_t vt = static_cast<int64_t>(pos) - so;
    if (vt < 0 || static_cast<uint64_t>(vt) + 4 > buf_.size()) return ok_ = false;
    t.pos = pos;
    t.vt = static_cast<size_t>(vt);
    t.vt_size = load<uint16_t>(t.vt);
    if (t.vt_size < 4 || t.vt + t.vt_size > buf_.size()) return ok_ = false;
    return ok_;
  }
  bool root(Table& t) { return table_at(load<uint32_t>(0), t); }

  // Slot id's field offset sits at 4 + 2 * id in the vtable. An id past the vtable's end counts as
  // absent and yields 0: id 3 reads bytes 10 and 11 and is present only when vt_size is at least
  // 12.
  uint16_t slot(const Table& t, int id) {
    const size_t at = 4 + 2 * static_cast<size_t>(id);
    return at + 2 <= t.vt_size ? load<uint16_t>(t.vt + at) : 0;
  }
  template <class T>
  T scalar(const Table& t, int id, T def) {
    const uint16_t o = slot(t, id);
    return o == 0 ? def : load<T>(t.pos + o);
  }
  // Follows the offset stored in slot `id`; 0 when absent.
  size_t target(const Table& t, int id) {
    const uint16_t o = slot(t, id);
    if (o == 0) return 0;
    const size_t p = t.pos + o;
    const uint32_t off = load<uint32_t>(p);
    // off is relative to p and must land inside the buffer. ok_ is tested first because a failed
    // load returns 0.
    if (!ok_ || off == 0 || off > buf_.size() - p) {
      ok_ = false;
      return 0;
    }
    return p + off;
  }
  bool table(const Table& t, int id, Table& out) {
    const size_t p = target(t, id);
    return p != 0 && table_at(p, out);
  }
  std::string string(const Table& t, int id) {
    const size_t p = target(t, id);
    if (p == 0) return {};
    const uint32_t n = load<uint32_t>(p);
    // The load has succeeded, so p + 4 is within the buffer and the subtraction cannot wrap.
    if (!ok_ || n > buf_.size() - p - 4) {
      ok_ = false;
      return {};
    }
    return std::string(buf_.substr(p + 4, n));
  }
  // A vector of tables: calls f(table) for each element.
  template <class F>
  void tables(const Table& t, int id, F&& f) {
    const size_t p = target(t, id);
    if (p == 0) return;
    const uint32_t n = load<uint32_t>(p);
    // n must fit as 4-byte offsets in what is left, so a huge count fails before the loop. Each
    // element's offset is relative to its own slot ep.
    if (!ok_ || n > (buf_.size() - p - 4) / 4) {
      ok_ = false;
      return;
    }
    for (uint32_t i = 0; i < n && ok_; ++i) {
      const size_t ep = p + 4 + 4 * static_cast<size_t>(i);
      const uint32_t off = load<uint32_t>(ep);
      Table e;
      if (off == 0 || off > buf_.size() - ep || !table_at(ep + off, e)) {
        ok_ = false;
        return;
      }
      f(e);
    }
  }

 private:
  std::string_view buf_;
  bool ok_ = true;
};

// Units 0, 1 and 2 give s, m and u; any other value, negative ones included, gives n.
const char* time_unit_letter(int16_t unit) {
  switch (unit) {
    case 0: return "s";
    case 1: return "m";
    case 2: return "u";
    default: return "n";
  }
}

// Lowercase letters are signed and uppercase unsigned. Any other width gives an empty string,
// which callers turn into an error.
std::string int_format(int32_t bits, bool is_signed) {
  switch (bits) {
    case 8: return is_signed ? "c" : "C";
    case 16: return is_signed ? "s" : "S";
    case 32: return is_signed ? "i" : "I";
    case 64: return is_signed ? "l" : "L";
    default: return "";
  }
}

// Each entry is a table with the key in slot 0 and the value in slot 1. An absent vector gives
// empty metadata.
arrow::Metadata read_metadata(FbReader& r, const FbReader::Table& t, int id) {
  arrow::Metadata md;
  r.tables(t, id,
           [&](const FbReader::Table& kv) { md.emplace_back(r.string(kv, 0), r.string(kv, 1)); });
  return md;
}

// Slots as read here: 0 name, 1 nullable, 2 type union tag, 3 type table, 4 dictionary, 5
// children, 6 metadata. Children are read first, at depth + 1, because the type is built from
// them, and MAX_DEPTH bounds how far input can nest the recursion.
Result<arrow::FieldPtr> read_field(FbReader& r, const FbReader::Table& f, int depth) {
  if (depth > MAX_DEPTH) return Error::io("ARROW:schema nested too deeply");
  auto field = std::make_shared<Field>();
  field->name = r.string(f, 0);
  field->nullable = r.scalar<uint8_t>(f, 1, 0) != 0;
  const uint8_t type_type = r.scalar<uint8_t>(f, 2, 0);
  FbReader::Table tt;
  const bool has_type = r.table(f, 3, tt);
  std::vector<arrow::FieldPtr> children;
  // Only a placeholder; it is returned only once a child has failed and replaced it.
  Result<arrow::FieldPtr> failure = Error::io("");
  bool child_failed = false;
  r.tables(f, 5, [&](const FbReader::Table& c) {
    // After the first failure, later children are skipped, though tables still walks their
    // offsets.
    if (child_failed) return;
    auto child = read_field(r, c, depth + 1);
    if (!child.ok()) {
      child_failed = true;
      failure = child.take_error();
      return;
    }
    children.push_back(std::move(*child));
  });
  if (child_failed) return failure;
  field->metadata = read_metadata(r, f, 6);

  std::string fmt;
  auto need_type = [&]() { return has_type; };
  switch (type_type) {
    case 1: fmt = "n"; break;
    case 2:
      if (!need_type()) return Error::io("ARROW:schema Int without its table");
      fmt = int_format(r.scalar<int32_t>(tt, 0, 0), r.scalar<uint8_t>(tt, 1, 0) != 0);
      if (fmt.empty()) return Error::io("ARROW:schema Int of an unknown width");
      break;
    case 3: {
      const int16_t p = has_type ? r.scalar<int16_t>(tt, 0, 0) : 0;
      // Precision 0 gives "e", 1 gives "f", and any other value "g".
      fmt = p == 0 ? "e" : p == 1 ? "f" : "g";
      break;
    }
    case 4: fmt = "z"; break;
    case 5: fmt = "u"; break;
    case 6: fmt = "b"; break;
    case 7: {
      if (!need_type()) return Error::io("ARROW:schema Decimal without its table");
      const int32_t precision = r.scalar<int32_t>(tt, 0, 0), scale = r.scalar<int32_t>(tt, 1, 0);
      // The width defaults to 128 and appears in the format only when it differs: precision 10,
      // scale 2 and 256 bits give "d:10,2,256".
      const int32_t bits = r.scalar<int32_t>(tt, 2, 128);
      fmt = "d:" + std::to_string(precision) + "," + std::to_string(scale);
      if (bits != 128) fmt += "," + std::to_string(bits);
      break;
    }
    // With no type table the unit defaults to 1; only unit 0 gives "tdD".
    case 8: fmt = (has_type ? r.scalar<int16_t>(tt, 0, 1) : 1) == 0 ? "tdD" : "tdm"; break;
    case 9:
      fmt = std::string("tt") + time_unit_letter(has_type ? r.scalar<int16_t>(tt, 0, 1) : 1);
      break;
    case 10: {
      const int16_t unit = has_type ? r.scalar<int16_t>(tt, 0, 0) : 0;
      // Unit letter, then the timezone text, empty when absent: unit 2 with "UTC" gives "tsu:UTC".
      fmt = std::string("ts") + time_unit_letter(unit) + ":" + (has_type ? r.string(tt, 1) : "");
      break;
    }
    case 11: {
      const int16_t unit = has_type ? r.scalar<int16_t>(tt, 0, 0) : 0;
      fmt = unit == 0 ? "tiM" : unit == 1 ? "tiD" : "tin";
      break;
    }
    case 12: fmt = "+l"; break;
    case 13: fmt = "+s"; break;
    case 14: fmt = "+u"; break;
    case 15: fmt = "w:" + std::to_string(has_type ? r.scalar<int32_t>(tt, 0, 0) : 0); break;
    case 16: fmt = "+w:" + std::to_string(has_type ? r.scalar<int32_t>(tt, 0, 0) : 0); break;
    case 17: fmt = "+m"; break;
    case 18:
      fmt = std::string("tD") + time_unit_letter(has_type ? r.scalar<int16_t>(tt, 0, 1) : 1);
      break;
    case 19: fmt = "Z"; break;
    case 20: fmt = "U"; break;
    case 21: fmt = "+L"; break;
    case 22: fmt = "+r"; break;
    case 23: fmt = "vz"; break;
    case 24: fmt = "vu"; break;
    case 25: fmt = "+vl"; break;
    case 26: fmt = "+vL"; break;
    default: return Error::io("ARROW:schema field of unknown type " + std::to_string(type_type));
  }
  auto type = type_from_format(fmt, std::move(children));

  FbReader::Table dict;
  // With no index table the index is signed 32-bit, "i"; the flag in slot 2 is passed on to
  // arrow::dictionary.
  if (r.table(f, 4, dict)) {
    FbReader::Table index;
    std::string index_fmt = "i";
    if (r.table(dict, 1, index)) {
      index_fmt = int_format(r.scalar<int32_t>(index, 0, 32), r.scalar<uint8_t>(index, 1, 0) != 0);
      if (index_fmt.empty()) return Error::io("ARROW:schema dictionary index of an unknown width");
    }
    field->type = arrow::dictionary(type_from_format(index_fmt), std::move(type),
                                    r.scalar<uint8_t>(dict, 2, 0) != 0);
  } else {
    field->type = std::move(type);
  }
  // One check covers every read made for this field and its children.
  if (!r.ok()) return Error::io("corrupt ARROW:schema flatbuffer");
  return arrow::FieldPtr(std::move(field));
}

// ---- writing ---------------------------------------------------------------

// Builds a flatbuffer front to back: each table is preceded by its vtable and
// followed by the objects it points to, so every offset points forward.
class FbBuilder {
 public:
  using Writer = std::function<size_t(FbBuilder&)>;
  // id is the vtable slot. size is the scalar's byte count; 0 marks a 4-byte offset that child
  // fills after the table's inline part is written.
  struct Slot {
    uint16_t id;
    uint8_t size;  // scalar bytes; 0 for an offset to `child`
    uint64_t value;
    Writer child;
  };

  std::string& bytes() { return buf_; }
  void pad_to(size_t a) {
    while (buf_.size() % a != 0) buf_.push_back('\0');
  }
  void put(const void* p, size_t n) { buf_.append(static_cast<const char*>(p), n); }
  template <class T>
  void store(size_t at, T v) {
    std::memcpy(buf_.data() + at, &v, sizeof(T));
  }
  // Offsets are unsigned and relative to the slot, so target must lie after at.
  void patch_offset(size_t at, size_t target) {
    store<uint32_t>(at, static_cast<uint32_t>(target - at));
  }

  // Lays out the vtable (4 + 2 * nslots bytes, sized by the highest id, with unused ids left 0 and
  // so absent), pads to 8, writes the table's back offset and then the fields. Children come last,
  // so the inline size stored at vt + 2 is known first. Slots with ids 0, 1 and 3 give nslots 4
  // and vt_size 12.
  size_t table(std::vector<Slot> slots) {
    uint16_t nslots = 0;
    for (const auto& s : slots) nslots = std::max<uint16_t>(nslots, s.id + 1);
    pad_to(2);
    const size_t vt = buf_.size();
    const uint16_t vt_size = static_cast<uint16_t>(4 + 2 * nslots);
    buf_.append(vt_size, '\0');
    store<uint16_t>(vt, vt_size);
    pad_to(8);
    const size_t t = buf_.size();
    // Positive because the vtable precedes the table, matching FbReader's vtable = pos - so.
    const int32_t so = static_cast<int32_t>(t - vt);
    put(&so, 4);
    // Largest scalars first keeps every field aligned to its size.
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
      return (a.size == 0 ? 4 : a.size) > (b.size == 0 ? 4 : b.size);
    });
    std::vector<std::pair<size_t, const Slot*>> pending;
    for (const auto& s : slots) {
      const size_t size = s.size == 0 ? 4 : s.size;
      // Padding is measured from the buffer start, and the table itself starts 8-aligned, so each
      // field lands aligned to its size.
      pad_to(size);
      store<uint16_t>(vt + 4 + 2 * s.id, static_cast<uint16_t>(buf_.size() - t));
      if (s.size == 0) pending.emplace_back(buf_.size(), &s);
      put(&s.value, size);  // little-endian low bytes; placeholder for offsets
    }
    store<uint16_t>(vt + 2, static_cast<uint16_t>(buf_.size() - t));
    // Children are written in sorted slot order, and each returned start is patched into its
    // placeholder. pending points into slots, which is not changed after the sort.
    for (const auto& [at, s] : pending) {
      const size_t child = s->child(*this);
      patch_offset(at, child);
    }
    return t;
  }

  // Length prefix, the bytes, then a trailing NUL; the returned offset points at the length.
  size_t string(std::string_view s) {
    pad_to(4);
    const size_t at = buf_.size();
    const uint32_t n = static_cast<uint32_t>(s.size());
    put(&n, 4);
    buf_.append(s);
    buf_.push_back('\0');
    return at;
  }

  // Every element's offset is reserved first, then each element is written after them and patched,
  // so every offset points forward.
  size_t vector(const std::vector<Writer>& items) {
    pad_to(4);
    const size_t at = buf_.size();
    const uint32_t n = static_cast<uint32_t>(items.size());
    put(&n, 4);
    const size_t first = buf_.size();
    buf_.append(4 * items.size(), '\0');
    for (size_t i = 0; i < items.size(); ++i) {
      const size_t child = items[i](*this);
      patch_offset(first + 4 * i, child);
    }
    return at;
  }

 private:
  std::string buf_;
};

using Slot = FbBuilder::Slot;
using Writer = FbBuilder::Writer;

// The string is captured by value, so the Writer can run after the caller's string is gone.
Writer string_writer(std::string s) {
  return [s = std::move(s)](FbBuilder& b) { return b.string(s); };
}

// Keys go in slot 0 and values in slot 1, the layout read_metadata expects.
Writer metadata_writer(const arrow::Metadata& md) {
  std::vector<Writer> items;
  for (const auto& kv : md) {
    items.push_back([k = kv.first, v = kv.second](FbBuilder& b) {
      return b.table({{0, 0, 0, string_writer(k)}, {1, 0, 0, string_writer(v)}});
    });
  }
  return [items = std::move(items)](FbBuilder& b) { return b.vector(items); };
}

// The union type id and the type table of a type the writer supports.
Result<std::pair<uint8_t, Writer>> type_writer(const DataType& t) {
  auto empty = [](FbBuilder& b) { return b.table({}); };
  auto int_type = [](int32_t bits, bool sign) -> Writer {
    return [bits, sign](FbBuilder& b) {
      return b.table(
          {{0, 4, static_cast<uint32_t>(bits), nullptr}, {1, 1, sign ? 1u : 0u, nullptr}});
    };
  };
  auto float_type = [](int16_t precision) -> Writer {
    return [precision](FbBuilder& b) {
      return b.table({{0, 2, static_cast<uint16_t>(precision), nullptr}});
    };
  };
  // The tags match those read_field decodes: Int32 gives tag 2 with 32 bits and sign 1, which read
  // back as "i"; float precisions 0, 1 and 2 read back as "e", "f" and "g".
  switch (t.id) {
    case TypeId::Null: return std::pair<uint8_t, Writer>{1, empty};
    case TypeId::Boolean: return std::pair<uint8_t, Writer>{6, empty};
    case TypeId::Int8: return std::pair<uint8_t, Writer>{2, int_type(8, true)};
    case TypeId::Int16: return std::pair<uint8_t, Writer>{2, int_type(16, true)};
    case TypeId::Int32: return std::pair<uint8_t, Writer>{2, int_type(32, true)};
    case TypeId::Int64: return std::pair<uint8_t, Writer>{2, int_type(64, true)};
    case TypeId::UInt8: return std::pair<uint8_t, Writer>{2, int_type(8, false)};
    case TypeId::UInt16: return std::pair<uint8_t, Writer>{2, int_type(16, false)};
    case TypeId::UInt32: return std::pair<uint8_t, Writer>{2, int_type(32, false)};
    case TypeId::UInt64: return std::pair<uint8_t, Writer>{2, int_type(64, false)};
    case TypeId::Float16: return std::pair<uint8_t, Writer>{3, float_type(0)};
    case TypeId::Float32: return std::pair<uint8_t, Writer>{3, float_type(1)};
    case TypeId::Float64: return std::pair<uint8_t, Writer>{3, float_type(2)};
    case TypeId::Binary: return std::pair<uint8_t, Writer>{4, empty};
    case TypeId::Utf8: return std::pair<uint8_t, Writer>{5, empty};
    case TypeId::LargeBinary: return std::pair<uint8_t, Writer>{19, empty};
    case TypeId::LargeUtf8: return std::pair<uint8_t, Writer>{20, empty};
    // Every type not listed fails. open reaches this through encode_arrow_schema before writing,
    // so the file stays untouched.
    default: return Error::invalid("cannot write a column of type " + t.format + " to Parquet");
  }
}

}  // namespace

// Accepts the message with or without the marker word: when the first word is the marker, the
// length is read from bytes 4 to 7. Message slot 1 must hold 1, the value ipc_schema_message
// writes, and slot 2 the schema table, whose slot 1 holds the fields and slot 2 the metadata.
Result<arrow::Schema> parse_ipc_schema_message(std::string_view message) {
  // Encapsulated: [0xFFFFFFFF] int32 length, flatbuffer.
  if (message.size() < 8) return Error::io("ARROW:schema message too short");
  size_t pos = 0;
  uint32_t word;
  std::memcpy(&word, message.data(), 4);
  if (word == 0xFFFFFFFFu) {
    pos = 4;
    std::memcpy(&word, message.data() + 4, 4);
  }
  pos += 4;
  // size is at least 8, so size - pos cannot wrap, and the length must fit in what follows.
  if (word > message.size() - pos) return Error::io("ARROW:schema message length exceeds its data");
  FbReader r(message.substr(pos, word));
  FbReader::Table msg, schema;
  if (!r.root(msg)) return Error::io("corrupt ARROW:schema flatbuffer");
  if (r.scalar<uint8_t>(msg, 1, 0) != 1 || !r.table(msg, 2, schema)) {
    return Error::io("ARROW:schema message does not hold a schema");
  }
  arrow::Schema out;
  Result<arrow::FieldPtr> failure = Error::io("");
  bool failed = false;
  // The first field that fails stops the parse of the remaining fields.
  r.tables(schema, 1, [&](const FbReader::Table& f) {
    if (failed) return;
    auto field = read_field(r, f, 0);
    if (!field.ok()) {
      failed = true;
      failure = field.take_error();
      return;
    }
    out.fields.push_back(std::move(*field));
  });
  if (failed) return failure.take_error();
  out.metadata = read_metadata(r, schema, 2);
  if (!r.ok()) return Error::io("corrupt ARROW:schema flatbuffer");
  return out;
}

Result<arrow::Schema> decode_arrow_schema(std::string_view base64_value) {
  auto bytes = base64_decode(base64_value);
  if (!bytes) return Error::io("ARROW:schema is not valid base64");
  return parse_ipc_schema_message(*bytes);
}

// Each field gets its name, nullable flag, type tag, type table, an empty children vector, and its
// metadata only when non-empty. The schema's slot 0 is written as a 2-byte 0.
Result<std::string> ipc_schema_message(const arrow::Schema& schema) {
  std::vector<Writer> fields;
  for (const auto& f : schema.fields) {
    auto tw = type_writer(*f->type);
    if (!tw.ok()) return tw.take_error();
    auto [type_id, type_table] = std::move(*tw);
    std::vector<Slot> slots = {
        {0, 0, 0, string_writer(f->name)},
        {1, 1, f->nullable ? 1u : 0u, nullptr},
        {2, 1, type_id, nullptr},
        {3, 0, 0, type_table},
        {5, 0, 0, [](FbBuilder& b) { return b.vector({}); }},
    };
    if (!f->metadata.empty()) slots.push_back({6, 0, 0, metadata_writer(f->metadata)});
    // slots is copied into the Writer, so it stays valid until the builder runs it.
    fields.push_back([slots](FbBuilder& b) { return b.table(slots); });
  }
  std::vector<Slot> schema_slots = {
      {0, 2, 0, nullptr},
      {1, 0, 0, [fields](FbBuilder& b) { return b.vector(fields); }},
  };
  if (!schema.metadata.empty()) schema_slots.push_back({2, 0, 0, metadata_writer(schema.metadata)});

  FbBuilder b;
  // Reserves bytes 0 to 3 for the root offset, patched once the root table's position is known.
  b.bytes().append(4, '\0');  // root offset
  const size_t root = b.table({
      {0, 2, 4, nullptr},  // MetadataVersion V5
      {1, 1, 1, nullptr},  // MessageHeader Schema
      {2, 0, 0, [schema_slots](FbBuilder& bb) { return bb.table(schema_slots); }},
      {3, 8, 0, nullptr},  // bodyLength
  });
  b.patch_offset(0, root);
  // Padding to 8 makes the length a multiple of 8; len includes the padding.
  b.pad_to(8);
  std::string out;
  // Marker word, length and flatbuffer: the form parse_ipc_schema_message checks first.
  const uint32_t cont = 0xFFFFFFFFu, len = static_cast<uint32_t>(b.bytes().size());
  out.append(reinterpret_cast<const char*>(&cont), 4);
  out.append(reinterpret_cast<const char*>(&len), 4);
  out += b.bytes();
  return out;
}

// The base64 text is the value stored under ARROW:schema.
Result<std::string> encode_arrow_schema(const arrow::Schema& schema) {
  auto msg = ipc_schema_message(schema);
  if (!msg.ok()) return msg.take_error();
  return base64_encode(*msg);
}

}  // namespace kestrano::parquet
