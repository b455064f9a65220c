// For tests only: builds Arrow C structs by hand, the way a foreign producer
// (pyarrow, polars, duckdb) hands them over, and counts every release call.
// The producer keeps the memory of everything it made until it is destroyed,
// so a release called twice is counted instead of freeing memory twice.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrow/c_data.h"

namespace kestrano::arrow::testing {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes bytes_of(const std::vector<T>& values) {
  // The buffer holds the raw in-memory bytes of the values, so {0, 3} as int32_t gives 8 bytes;
  // memcpy is skipped for an empty vector, whose data() may be null.
  Bytes out(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// A validity bitmap from 0/1 flags.
inline Bytes bitmap(const std::vector<int>& valid) {
  // Bits are least-significant first: flag i sets bit i % 8 of byte i / 8, so {1, 0, 1} gives one
  // byte of value 5, and nine flags round up to two bytes.
  Bytes out((valid.size() + 7) / 8, 0);
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return out;
}

// Describes an ArrowArray before a Producer builds it; the buffer order must match the layout that
// the matching CSchemaSpec format names, since nothing here checks the two against each other.
struct CArraySpec {
  CArraySpec() = default;
  CArraySpec(int64_t length, int64_t null_count, int64_t offset,
             std::vector<std::optional<Bytes>> buffers, std::vector<CArraySpec> children = {},
             std::shared_ptr<CArraySpec> dictionary = nullptr)
      : length(length),
        null_count(null_count),
        offset(offset),
        buffers(std::move(buffers)),
        children(std::move(children)),
        dictionary(std::move(dictionary)) {}

  int64_t length = 0;
  int64_t null_count = 0;
  int64_t offset = 0;
  std::vector<std::optional<Bytes>> buffers;  // nullopt: a NULL pointer
  std::vector<CArraySpec> children;
  std::shared_ptr<CArraySpec> dictionary;
};

struct CSchemaSpec {
  CSchemaSpec() = default;
  CSchemaSpec(std::string format, std::string name = "", int64_t flags = ARROW_FLAG_NULLABLE,
              std::string metadata = "", std::vector<CSchemaSpec> children = {},
              std::shared_ptr<CSchemaSpec> dictionary = nullptr)
      : format(std::move(format)),
        name(std::move(name)),
        flags(flags),
        metadata(std::move(metadata)),
        children(std::move(children)),
        dictionary(std::move(dictionary)) {}

  std::string format;
  std::string name;
  int64_t flags = ARROW_FLAG_NULLABLE;
  std::string metadata;  // encoded; empty: NULL
  std::vector<CSchemaSpec> children;
  std::shared_ptr<CSchemaSpec> dictionary;
};

// Number of C structs a spec makes (itself, its children and dictionaries,
// recursively): how many release calls a consumer owes the producer.
template <class Spec>
int struct_count(const Spec& spec) {
  // A plain array counts 1; a dictionary-encoded column with no children counts 2, its own struct
  // and the dictionary's.
  int n = 1;
  for (const auto& child : spec.children) n += struct_count(child);
  if (spec.dictionary) n += struct_count(*spec.dictionary);
  return n;
}

// Validity bitmap (or none) and values of a fixed-width array.
template <class T>
CArraySpec fixed_spec(const std::vector<std::optional<T>>& values) {
  CArraySpec spec;
  spec.length = static_cast<int64_t>(values.size());
  std::vector<int> valid;
  std::vector<T> data;
  for (const auto& v : values) {
    valid.push_back(v.has_value());
    data.push_back(v.value_or(T{}));
    spec.null_count += !v.has_value();
  }
  // With no nulls the validity buffer is nullopt, which becomes a NULL pointer; null slots still
  // hold T{} in the values buffer so that slot i stays at byte i * sizeof(T).
  spec.buffers = {spec.null_count ? std::optional<Bytes>(bitmap(valid)) : std::nullopt,
                  bytes_of(data)};
  return spec;
}

// Utf8/Binary (Offset int32_t) or LargeUtf8/LargeBinary (int64_t).
template <class Offset = int32_t>
CArraySpec string_spec(const std::vector<std::optional<std::string>>& values) {
  CArraySpec spec;
  spec.length = static_cast<int64_t>(values.size());
  std::vector<int> valid;
  // n values give n + 1 offsets starting at 0, and a null adds no bytes, so it repeats the
  // previous offset: {"ab", null, "c"} gives offsets 0, 2, 2, 3 and data "abc".
  std::vector<Offset> offsets{0};
  std::string data;
  for (const auto& v : values) {
    valid.push_back(v.has_value());
    spec.null_count += !v.has_value();
    if (v) data += *v;
    offsets.push_back(static_cast<Offset>(data.size()));
  }
  spec.buffers = {spec.null_count ? std::optional<Bytes>(bitmap(valid)) : std::nullopt,
                  bytes_of(offsets), Bytes(data.begin(), data.end())};
  return spec;
}

// Utf8View/BinaryView: values up to 12 bytes inline, longer ones in data
// buffers of at most `buffer_bytes` bytes each.
inline CArraySpec view_spec(const std::vector<std::optional<std::string>>& values,
                            size_t buffer_bytes = 64) {
  CArraySpec spec;
  spec.length = static_cast<int64_t>(values.size());
  std::vector<int> valid;
  Bytes views;
  std::vector<std::string> data(1);
  for (const auto& v : values) {
    valid.push_back(v.has_value());
    spec.null_count += !v.has_value();
    // Each 16-byte view starts with the int32 length; up to 12 bytes follow inline, zero-padded,
    // otherwise a 4-byte prefix, the data buffer's index and the offset in it. A null is an empty
    // inline view.
    uint8_t view[16] = {};
    const std::string s = v.value_or("");
    const auto length = static_cast<int32_t>(s.size());
    std::memcpy(view, &length, 4);
    if (s.size() <= 12) {
      std::memcpy(view + 4, s.data(), s.size());
    } else {
      // A long value goes into a fresh buffer when it would overflow the current one, so a value
      // is never split across buffers, and one longer than buffer_bytes still gets a buffer of its
      // own.
      if (data.back().size() + s.size() > buffer_bytes) data.emplace_back();
      const auto index = static_cast<int32_t>(data.size() - 1);
      const auto offset = static_cast<int32_t>(data.back().size());
      std::memcpy(view + 4, s.data(), 4);
      std::memcpy(view + 8, &index, 4);
      std::memcpy(view + 12, &offset, 4);
      data.back() += s;
    }
    views.insert(views.end(), view, view + 16);
  }
  // If all values fit inline, the single buffer made up front is still empty and is dropped, so
  // the array has no data buffers at all.
  if (data.back().empty()) data.pop_back();
  spec.buffers = {spec.null_count ? std::optional<Bytes>(bitmap(valid)) : std::nullopt, views};
  std::vector<int64_t> sizes;
  for (const auto& d : data) {
    spec.buffers.push_back(Bytes(d.begin(), d.end()));
    sizes.push_back(static_cast<int64_t>(d.size()));
  }
  // The final buffer lists each data buffer's size as int64, the trailing buffer that the C data
  // interface requires for view types.
  spec.buffers.push_back(bytes_of(sizes));
  return spec;
}

// Each ArrowArray or ArrowSchema it makes has a node of its own as private_data, and the node owns
// every buffer, string and child struct that the handed-out pointers reach.
class Producer {
 public:
  // Counts release calls on the structs this producer made (roots, children
  // and dictionaries alike).
  int releases = 0;

  // Builds recursively, so children and the dictionary are ArrowArray structs stored inside the
  // parent node, and each of them is released through the parent as well as counted on its own.
  void array(const CArraySpec& spec, ArrowArray* out) {
    auto node = std::make_unique<ArrayNode>();
    node->producer = this;
    node->storage.reserve(spec.buffers.size());
    for (const auto& b : spec.buffers) {
      if (b) {
        // Over-allocated and 8-aligned, so that a reader that overruns a
        // small buffer by a little is not what a test happens to catch.
        node->storage.emplace_back((b->size() + 7) / 8 + 1, 0);
        if (!b->empty()) std::memcpy(node->storage.back().data(), b->data(), b->size());
        node->pointers.push_back(node->storage.back().data());
      } else {
        node->pointers.push_back(nullptr);
      }
    }
    // Resized before any address is taken, because child_pointers points into this vector and any
    // later reallocation would leave those pointers dangling.
    node->children.resize(spec.children.size());
    for (size_t i = 0; i < spec.children.size(); ++i) {
      array(spec.children[i], &node->children[i]);
      node->child_pointers.push_back(&node->children[i]);
    }
    if (spec.dictionary) array(*spec.dictionary, &node->dictionary);
    // The raw pointer is taken before the move; moving a unique_ptr does not move the node, so the
    // pointers in *out stay valid.
    ArrayNode* raw = node.get();
    arrays_.push_back(std::move(node));
    *out = ArrowArray{spec.length,
                      spec.null_count,
                      spec.offset,
                      static_cast<int64_t>(spec.buffers.size()),
                      static_cast<int64_t>(spec.children.size()),
                      raw->pointers.data(),
                      raw->child_pointers.data(),
                      spec.dictionary ? &raw->dictionary : nullptr,
                      &release_array,
                      raw};
  }

  void schema(const CSchemaSpec& spec, ArrowSchema* out) {
    auto node = std::make_unique<SchemaNode>();
    node->producer = this;
    // The strings are copied into the node so that the c_str() pointers in *out outlive the spec
    // they came from.
    node->format = spec.format;
    node->name = spec.name;
    node->metadata = spec.metadata;
    node->children.resize(spec.children.size());
    for (size_t i = 0; i < spec.children.size(); ++i) {
      schema(spec.children[i], &node->children[i]);
      node->child_pointers.push_back(&node->children[i]);
    }
    if (spec.dictionary) schema(*spec.dictionary, &node->dictionary);
    SchemaNode* raw = node.get();
    schemas_.push_back(std::move(node));
    *out = ArrowSchema{raw->format.c_str(),
                       raw->name.c_str(),
                       raw->metadata.empty() ? nullptr : raw->metadata.c_str(),
                       spec.flags,
                       static_cast<int64_t>(spec.children.size()),
                       raw->child_pointers.data(),
                       spec.dictionary ? &raw->dictionary : nullptr,
                       &release_schema,
                       raw};
  }

 private:
  struct ArrayNode {
    Producer* producer;
    std::vector<std::vector<uint64_t>> storage;
    std::vector<const void*> pointers;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
    // Zero-initialized, so its release is null when there is no dictionary, which release_array
    // relies on to skip it.
    ArrowArray dictionary{};
  };
  struct SchemaNode {
    Producer* producer;
    std::string format, name, metadata;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
    ArrowSchema dictionary{};
  };

  // Only counts and marks: children and the dictionary are released if their release is still set,
  // so one the consumer has released or moved out is skipped, and no memory is freed here.
  static void release_array(ArrowArray* a) {
    auto* node = static_cast<ArrayNode*>(a->private_data);
    ++node->producer->releases;
    for (auto& child : node->children) {
      if (child.release) child.release(&child);
    }
    if (node->dictionary.release) node->dictionary.release(&node->dictionary);
    // Clearing release marks the struct as released, as the C data interface requires; a second
    // call through a kept function pointer would still be counted.
    a->release = nullptr;
  }
  static void release_schema(ArrowSchema* s) {
    auto* node = static_cast<SchemaNode*>(s->private_data);
    ++node->producer->releases;
    for (auto& child : node->children) {
      if (child.release) child.release(&child);
    }
    if (node->dictionary.release) node->dictionary.release(&node->dictionary);
    s->release = nullptr;
  }

  // Nodes stay here until the Producer is destroyed, so each pointer handed out stays valid until
  // then, even after release.
  std::vector<std::unique_ptr<ArrayNode>> arrays_;
  std::vector<std::unique_ptr<SchemaNode>> schemas_;
};

// A C stream over a schema and arrays made by a Producer. get_next fails
// with `fail_code` and `fail_message` when asked for batch `fail_at`.
struct StreamSpec {
  CSchemaSpec schema;
  std::vector<CArraySpec> batches;
  // nullopt: get_next never fails.
  std::optional<size_t> fail_at;
  int fail_code = EIO;
  std::string fail_message;
  int schema_code = 0;  // non-zero: get_schema fails with it
  // Called first by get_next with the batch number, where set (a test may
  // end the calling thread there).
  std::function<void(size_t)> on_get_next;
};

// The stream's private_data is this object, so it must neither move nor die while a consumer still
// holds the stream.
class StreamProducer {
 public:
  Producer producer;
  int stream_releases = 0;
  int get_next_calls = 0;

  explicit StreamProducer(StreamSpec spec) : spec_(std::move(spec)) {}

  void stream(ArrowArrayStream* out) {
    *out = ArrowArrayStream{&get_schema, &get_next, &get_last_error, &release, this};
  }

 private:
  static StreamProducer& self(ArrowArrayStream* s) {
    return *static_cast<StreamProducer*>(s->private_data);
  }
  // On failure *out is left untouched and last_error_ is set to a fixed message.
  static int get_schema(ArrowArrayStream* s, ArrowSchema* out) {
    StreamProducer& p = self(s);
    if (p.spec_.schema_code != 0) {
      p.last_error_ = "no schema today";
      return p.spec_.schema_code;
    }
    p.producer.schema(p.spec_.schema, out);
    return 0;
  }
  static int get_next(ArrowArrayStream* s, ArrowArray* out) {
    StreamProducer& p = self(s);
    // The counter advances on every call, failed ones and end-of-stream ones included: with
    // fail_at 1, the second call fails and the third returns batches[2], so batches[1] is never
    // handed out.
    const size_t i = static_cast<size_t>(p.get_next_calls++);
    if (p.spec_.on_get_next) p.spec_.on_get_next(i);
    if (p.spec_.fail_at && i == *p.spec_.fail_at) {
      p.last_error_ = p.spec_.fail_message;
      return p.spec_.fail_code;
    }
    // A null release in *out is the C stream protocol's end-of-stream signal, returned on every
    // call past the last batch.
    if (i >= p.spec_.batches.size()) {
      out->release = nullptr;
      return 0;
    }
    p.producer.array(p.spec_.batches[i], out);
    return 0;
  }
  static const char* get_last_error(ArrowArrayStream* s) {
    StreamProducer& p = self(s);
    // nullptr until a call has failed; after that the last message stays, even through later
    // successful calls.
    return p.last_error_.empty() ? nullptr : p.last_error_.c_str();
  }
  // Counts and marks only; arrays already handed out are released separately through their own
  // release calls.
  static void release(ArrowArrayStream* s) {
    ++self(s).stream_releases;
    s->release = nullptr;
  }

  StreamSpec spec_;
  std::string last_error_;
};

}  // namespace kestrano::arrow::testing
