/*
 * Tests the C stream bridge in both directions: readers exported with export_reader and read back
 * through import_stream, the raw C callbacks of an exported stream, and foreign streams made by
 * testing::StreamProducer. ScriptedReader serves a set number of batches and then ends, fails with
 * an error or throws. It counts its destruction so the tests can check that releasing the exported
 * stream destroys the reader once. StreamProducer counts stream releases, get_next calls and
 * struct releases, so the tests can check that the imported reader stops calling the producer
 * after an error and releases each struct once.
 */
#include "arrow/c_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "arrow/array_view.h"
#include "arrow/batch_reader.h"
#include "arrow/builder.h"
#include "testing/arrow_producer.h"

namespace kestrano::arrow {
namespace {

using testing::CArraySpec;
using testing::CSchemaSpec;
using testing::StreamProducer;
using testing::StreamSpec;

SchemaPtr vin_schema() {
  return std::make_shared<Schema>(
      Schema{{make_field("vin", utf8()), make_field("year", int32())}, {}});
}

// Rows run from first to first + rows - 1; for example, make_batch(20, 2) gives "VIN20", "VIN21"
// and the years 2020 and 2021.
RecordBatch make_batch(int first, int rows) {
  StringBuilder vins;
  Int32Builder years;
  for (int i = first; i < first + rows; ++i) {
    vins.append("VIN" + std::to_string(i));
    years.append(2000 + i);
  }
  return *make_record_batch(vin_schema(), {*vins.finish(), years.finish()});
}

// Yields `batches` batches, then fails with `failure` (or ends); may throw
// instead. Counts its destruction.
class ScriptedReader : public RecordBatchReader {
 public:
  ScriptedReader(int batches, std::optional<Error> failure, int* destroyed, bool throws = false)
      : batches_(batches), failure_(std::move(failure)), destroyed_(destroyed), throws_(throws) {}
  ~ScriptedReader() override { ++*destroyed_; }

  // The n-th call, for n up to the batch count, returns make_batch(10n, n), so batch n has n rows
  // starting at "VIN<10n>". After that every call throws, returns the failure or returns the end.
  Result<std::optional<RecordBatch>> next() override {
    if (served_ < batches_) {
      ++served_;
      return std::optional<RecordBatch>(make_batch(10 * served_, served_));
    }
    if (throws_) throw std::runtime_error("reader blew up");
    if (failure_) return *failure_;
    return std::optional<RecordBatch>();
  }
  SchemaPtr schema() const override { return vin_schema(); }

 private:
  int batches_;
  int served_ = 0;
  std::optional<Error> failure_;
  int* destroyed_;
  bool throws_;
};

TEST(StreamTest, ExportedReaderRoundTripsThroughImport) {
  int destroyed = 0;
  ArrowArrayStream c;
  export_reader(std::make_unique<ScriptedReader>(3, std::nullopt, &destroyed), &c);
  auto reader = import_stream(&c);
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  EXPECT_EQ(c.release, nullptr);
  EXPECT_TRUE(*(*reader)->schema() == *vin_schema());
  // Batch i must have i rows, and its first row must be "VIN<10i>" with the year 2000 + 10i, as
  // make_batch builds it.
  for (int i = 1; i <= 3; ++i) {
    auto next = (*reader)->next();
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(next->has_value());
    const RecordBatch& batch = **next;
    EXPECT_EQ(batch.num_rows, i);
    auto vins = StringReader::make(*batch.columns[0]);
    EXPECT_EQ(vins->value(0), "VIN" + std::to_string(10 * i));
    EXPECT_EQ(integer_at(*batch.columns[1], 0), 2000 + 10 * i);
  }
  auto end = (*reader)->next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
  // The end releases the exported stream, and with it the reader.
  EXPECT_EQ(destroyed, 1);
  // Once the stream is released, the imported reader keeps answering with the end on its own.
  EXPECT_FALSE((*reader)->next()->has_value());
}

TEST(StreamTest, ErrorsTravelWithCodeAndText) {
  struct Case {
    Error error;
    bool throws;
    int code;
    ErrorKind imported_kind;
    std::string message;
  };
  // Compute and Io both leave the stream as EIO and come back as External with code EIO. A thrown
  // exception also becomes EIO, carrying the exception's text.
  const Case cases[] = {
      {Error::invalid("bad column"), false, EINVAL, ErrorKind::InvalidArgument, "bad column"},
      {Error::compute("panic while decoding: boom"), false, EIO, ErrorKind::External,
       "panic while decoding: boom"},
      {Error::io("reading row group: truncated"), false, EIO, ErrorKind::External,
       "reading row group: truncated"},
      {Error{ErrorKind::External, "no memory", ENOMEM}, false, ENOMEM, ErrorKind::External,
       "no memory"},
      {Error{}, true, EIO, ErrorKind::External, "reader blew up"},
  };
  for (const auto& c : cases) {
    int destroyed = 0;
    ArrowArrayStream stream;
    export_reader(std::make_unique<ScriptedReader>(2, c.error, &destroyed, c.throws), &stream);

    // The raw C side: two batches, then the code; the text lives until the next call.
    ArrowArray array;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(stream.get_next(&stream, &array), 0);
      ASSERT_NE(array.release, nullptr);
      EXPECT_EQ(stream.get_last_error(&stream), nullptr);
      array.release(&array);
    }
    // The third call gets the failure: its code is returned and `array` is left released.
    EXPECT_EQ(stream.get_next(&stream, &array), c.code) << c.message;
    EXPECT_EQ(array.release, nullptr);
    ASSERT_NE(stream.get_last_error(&stream), nullptr);
    EXPECT_STREQ(stream.get_last_error(&stream), c.message.c_str());

    // Through import: the same two batches, then the error.
    int destroyed_again = 0;
    ArrowArrayStream second;
    export_reader(std::make_unique<ScriptedReader>(2, c.error, &destroyed_again, c.throws),
                  &second);
    auto reader = import_stream(&second);
    ASSERT_TRUE(reader.ok());
    EXPECT_TRUE((*reader)->next()->has_value());
    EXPECT_TRUE((*reader)->next()->has_value());
    auto failed = (*reader)->next();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, c.imported_kind);
    EXPECT_EQ(failed.error().message, c.message);
    if (c.imported_kind == ErrorKind::External) {
      EXPECT_EQ(failed.error().code, c.code);
    }
    // The imported reader repeats its error rather than calling the producer again.
    EXPECT_EQ((*reader)->next().error().message, c.message);

    stream.release(&stream);
    EXPECT_EQ(destroyed, 1);
    // Assigning an error to the Result destroys the reader it held, and with it the second
    // exported stream and its reader.
    reader = Error::invalid("dropped");
    EXPECT_EQ(destroyed_again, 1);
  }
}

TEST(StreamTest, AnErrorTextIsClearedByTheNextCall) {
  int destroyed = 0;
  ArrowArrayStream stream;
  export_reader(std::make_unique<ScriptedReader>(0, Error::invalid("once"), &destroyed), &stream);
  ArrowArray array;
  EXPECT_EQ(stream.get_next(&stream, &array), EINVAL);
  EXPECT_STREQ(stream.get_last_error(&stream), "once");
  ArrowSchema schema;
  // A successful get_schema clears the text left by the failed get_next.
  EXPECT_EQ(stream.get_schema(&stream, &schema), 0);
  EXPECT_EQ(stream.get_last_error(&stream), nullptr);
  schema.release(&schema);
  stream.release(&stream);
  EXPECT_EQ(stream.release, nullptr);
  EXPECT_EQ(destroyed, 1);
}

StreamSpec vin_stream(int batches) {
  StreamSpec spec;
  // The root is a struct with a single Utf8 child "VIN". Each batch has 2 rows, {"a<i>", null}, so
  // its column has a null count of 1.
  spec.schema = CSchemaSpec{"+s", "", 0, "", {CSchemaSpec{"u", "VIN"}}, nullptr};
  for (int i = 0; i < batches; ++i) {
    spec.batches.push_back(CArraySpec{
        2, 0, 0, {std::nullopt}, {testing::string_spec({"a" + std::to_string(i), std::nullopt})}});
  }
  return spec;
}

TEST(StreamTest, ImportsAForeignStreamAndReleasesItOnce) {
  StreamProducer producer(vin_stream(2));
  ArrowArrayStream c;
  producer.stream(&c);
  {
    auto reader = import_stream(&c);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ((*reader)->schema()->fields[0]->name, "VIN");
    auto first = (*reader)->next();
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_EQ((*first)->columns[0]->null_count, 1);
    EXPECT_EQ(producer.stream_releases, 0);
  }
  // Dropped half-read: the stream and every array are released exactly once.
  EXPECT_EQ(producer.stream_releases, 1);
  EXPECT_EQ(producer.producer.releases, 2 + 2);  // schema root + child; one batch root + child
}

TEST(StreamTest, AForeignStreamFailingOnItsThirdBatch) {
  StreamSpec spec = vin_stream(5);
  // The call with index 2, the third one, fails. get_next_calls equals 3 afterwards, which shows
  // the fourth next() did not reach the producer.
  spec.fail_at = 2;
  spec.fail_code = ENOMEM;
  spec.fail_message = "out of memory in the producer";
  StreamProducer producer(spec);
  ArrowArrayStream c;
  producer.stream(&c);
  auto reader = import_stream(&c);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE((*reader)->next()->has_value());
  EXPECT_TRUE((*reader)->next()->has_value());
  auto failed = (*reader)->next();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ErrorKind::External);
  EXPECT_EQ(failed.error().code, ENOMEM);
  EXPECT_EQ(failed.error().message, "out of memory in the producer");
  EXPECT_FALSE((*reader)->next().ok());
  EXPECT_EQ(producer.get_next_calls, 3);
}

TEST(StreamTest, RefusesBrokenForeignStreams) {
  {
    StreamSpec spec = vin_stream(0);
    // EINVAL from get_schema becomes InvalidArgument, and the message is the producer's own
    // get_last_error text.
    spec.schema_code = EINVAL;
    StreamProducer producer(spec);
    ArrowArrayStream c;
    producer.stream(&c);
    auto reader = import_stream(&c);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().kind, ErrorKind::InvalidArgument);
    EXPECT_EQ(reader.error().message, "no schema today");
    EXPECT_EQ(producer.stream_releases, 1);
  }
  {
    StreamSpec spec = vin_stream(0);
    // A non-struct root is refused after get_schema succeeds, and the stream is still released
    // once.
    spec.schema.format = "u";
    spec.schema.children.clear();
    StreamProducer producer(spec);
    ArrowArrayStream c;
    producer.stream(&c);
    EXPECT_EQ(import_stream(&c).error().message, "a schema must be a struct, got Utf8");
    EXPECT_EQ(producer.stream_releases, 1);
  }
  {
    // A batch whose struct has null rows, then a malformed one: errors, no crash.
    StreamSpec spec = vin_stream(0);
    spec.batches.push_back(
        CArraySpec{2, 1, 0, {testing::bitmap({1, 0})}, {testing::string_spec({"a", "b"})}});
    StreamProducer producer(spec);
    ArrowArrayStream c;
    producer.stream(&c);
    auto reader = import_stream(&c);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ((*reader)->next().error().message,
              "a struct array with null entries at the top level cannot become a record batch");
    // 2 + 2 counts the schema root and its child, then the refused batch's root and its child,
    // which are released even though the batch was rejected.
    reader = Error::invalid("dropped");
    EXPECT_EQ(producer.stream_releases, 1);
    EXPECT_EQ(producer.producer.releases, 2 + 2);
  }
  {
    StreamSpec spec = vin_stream(0);
    spec.batches.push_back(CArraySpec{1, 0, 0, {std::nullopt}, {}});  // no child for the field
    StreamProducer producer(spec);
    ArrowArrayStream c;
    producer.stream(&c);
    auto reader = import_stream(&c);
    EXPECT_EQ((*reader)->next().error().message,
              "Struct(VIN: Utf8) array: expected 1 children, got 0");
  }
  // A zero-initialised stream has a null release, so it is refused as already released.
  ArrowArrayStream released{};
  EXPECT_EQ(import_stream(&released).error().message, "the stream is released");
}

TEST(StreamTest, BatchListReaderHandsOutEachBatchOnce) {
  // Hands out each batch once in order, then the end; schema() returns the same pointer on every
  // call.
  BatchListReader reader(vin_schema(), {make_batch(1, 1), make_batch(2, 2)});
  EXPECT_EQ((*reader.next())->num_rows, 1);
  EXPECT_EQ((*reader.next())->num_rows, 2);
  EXPECT_FALSE(reader.next()->has_value());
  EXPECT_EQ(reader.schema(), reader.schema());
}

}  // namespace
}  // namespace kestrano::arrow
