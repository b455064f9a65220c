#include "dataset/decoding_reader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <optional>

#include "arrow/c_stream.h"
#include "dataset/output_schema.h"
#include "testing/arrow_producer.h"

namespace kestrano {
namespace {

using arrow::testing::CArraySpec;
using arrow::testing::CSchemaSpec;
using arrow::testing::StreamProducer;
using arrow::testing::StreamSpec;

// A foreign stream of one "vin" column whose get_next ends the calling thread
// with pthread_exit, as CPython ends a daemon thread whose producer callback
// asks for the interpreter lock during finalisation.
StreamSpec vins_then_thread_exit(void* exit_value) {
  StreamSpec spec;
  spec.schema = CSchemaSpec("+s", "", 0, "", {CSchemaSpec("u", "vin")});
  spec.batches.push_back(CArraySpec{1, 0, 0, {std::nullopt}, {arrow::testing::string_spec({"x"})}});
  spec.on_get_next = [exit_value](size_t) { pthread_exit(exit_value); };
  return spec;
}

// What a thread running `body` did: whether its frames were unwound (a
// destructor ran), whether body returned, and the value it ended with.
struct ThreadEnd {
  bool unwound = false;
  bool returned = false;
  void* value = nullptr;
};

ThreadEnd run_on_a_thread(std::function<void()> body) {
  struct Run {
    std::function<void()> body;
    ThreadEnd end;
  } run{std::move(body), {}};
  pthread_t thread;
  const auto start = [](void* arg) -> void* {
    auto* r = static_cast<Run*>(arg);
    struct Mark {
      bool* unwound;
      ~Mark() { *unwound = true; }
    } mark{&r->end.unwound};
    r->body();
    r->end.returned = true;
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, nullptr, start, &run), 0);
  EXPECT_EQ(pthread_join(thread, &run.end.value), 0);
  return run.end;
}

// The forced unwind of pthread_exit inside a producer's callback passes every
// catch-all between it and the thread's start, running the destructors on its
// way: the decoding reader's and the exported stream's callbacks. Swallowing
// it would abort the process; binding it by reference to its own type would
// bind null (which UndefinedBehaviorSanitizer reports). The stream, left half
// read, is then released exactly once from another thread.
TEST(DecodingReaderTest, ThreadEndedInsideTheProducerUnwindsThroughTheReaders) {
  enum class Road { DecodingReader, ExportedDecodingReader, ExportedImport };
  struct Case {
    const char* name;
    Road road;
  };
  const Case cases[] = {
      {"DecodingReader::next", Road::DecodingReader},
      {"get_next of an exported DecodingReader", Road::ExportedDecodingReader},
      {"get_next of an exported imported stream", Road::ExportedImport},
  };
  for (const auto& c : cases) {
    int exit_value = 0;
    StreamProducer producer(vins_then_thread_exit(&exit_value));
    ArrowArrayStream foreign;
    producer.stream(&foreign);
    auto imported = arrow::import_stream(&foreign);
    ASSERT_TRUE(imported.ok()) << c.name << ": " << imported.error().message;
    std::unique_ptr<arrow::RecordBatchReader> reader = std::move(*imported);
    if (c.road != Road::ExportedImport) {
      auto decoder = build_output_schema(*reader->schema(), 0, std::nullopt, {}, ColumnNaming::Id);
      ASSERT_TRUE(decoder.ok()) << c.name;
      reader = std::make_unique<DecodingReader>(std::move(*decoder), std::move(reader));
    }
    ArrowArrayStream exported{};
    if (c.road != Road::DecodingReader) arrow::export_reader(std::move(reader), &exported);

    const ThreadEnd end = run_on_a_thread([&] {
      if (c.road == Road::DecodingReader) {
        (void)reader->next();
      } else {
        ArrowArray array;
        (void)exported.get_next(&exported, &array);
      }
    });
    EXPECT_TRUE(end.unwound) << c.name;
    EXPECT_FALSE(end.returned) << c.name;
    EXPECT_EQ(end.value, &exit_value) << c.name;
    EXPECT_EQ(producer.get_next_calls, 1) << c.name;

    EXPECT_EQ(producer.stream_releases, 0) << c.name;
    if (c.road == Road::DecodingReader) {
      reader.reset();
    } else {
      exported.release(&exported);
    }
    EXPECT_EQ(producer.stream_releases, 1) << c.name;
  }
}

}  // namespace
}  // namespace kestrano
