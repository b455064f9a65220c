// For tests only: small Arrow arrays, schemas and fields built in memory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrow/builder.h"
#include "arrow/types.h"

namespace kestrano::testing {

inline arrow::ArrayPtr utf8_array(const std::vector<std::optional<std::string>>& values) {
  arrow::StringBuilder b;
  for (const auto& v : values) {
    if (v) {
      b.append(*v);
    } else {
      b.append_null();
    }
  }
  return *b.finish();
}

// The same bytes labelled with another string-layout type (Binary: bytes that
// need not be UTF-8).
inline arrow::ArrayPtr relabel(const arrow::ArrayPtr& array, arrow::DataTypePtr type) {
  auto copy = std::make_shared<arrow::ArrayData>(*array);
  copy->type = std::move(type);
  return copy;
}

// A fixed-width array of any integer or float type, nulls as nullopt.
template <class T>
arrow::ArrayPtr primitive_array(arrow::TypeId id, const std::vector<std::optional<T>>& values) {
  struct Storage {
    std::vector<T> values;
    std::vector<uint8_t> bits;
  };
  auto storage = std::make_shared<Storage>();
  storage->values.resize(values.size());
  storage->bits.assign((values.size() + 7) / 8 + 1, 0);
  int64_t nulls = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i]) {
      storage->values[i] = *values[i];
      storage->bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    } else {
      ++nulls;
    }
  }
  auto data = std::make_shared<arrow::ArrayData>();
  data->type = arrow::type_of(id);
  data->length = static_cast<int64_t>(values.size());
  data->null_count = nulls;
  data->buffers = {nulls > 0 ? storage->bits.data() : nullptr, storage->values.data()};
  data->owner = storage;
  return data;
}

// Dictionary-encoded strings: Int32 indices into `dictionary`.
inline arrow::ArrayPtr dictionary_array(const std::vector<std::optional<int32_t>>& indices,
                                        const std::vector<std::optional<std::string>>& dictionary) {
  auto idx = primitive_array<int32_t>(arrow::TypeId::Int32, indices);
  auto data = std::make_shared<arrow::ArrayData>(*idx);
  data->type = arrow::dictionary(arrow::int32(), arrow::utf8());
  data->dictionary = utf8_array(dictionary);
  return data;
}

inline arrow::Schema schema_of(
    const std::vector<std::pair<std::string, arrow::DataTypePtr>>& fields) {
  arrow::Schema s;
  for (const auto& [name, type] : fields) s.fields.push_back(arrow::make_field(name, type));
  return s;
}

}  // namespace kestrano::testing
