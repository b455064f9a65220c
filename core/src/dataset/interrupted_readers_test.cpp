// A stopped decode (Interrupted) must pass through the dataset readers and
// the Parquet writer: turned into an error of the stream, it would reach the
// caller as a failed decode instead of the stop it asked for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "arrow/batch_reader.h"
#include "arrow/builder.h"
#include "base/interrupt.h"
#include "dataset/decoding_reader.h"
#include "dataset/parquet_source.h"
#include "dataset/source_path.h"
#include "dataset/write_parquet.h"
#include "parquet/file_reader.h"
#include "testing/fixture.h"
#include "testing/temp_dir.h"

namespace kestrano {
namespace {

const std::vector<std::string> VINS = {"1HGCM82633A004352", "JH4KA7561PC008269",
                                       "1FTFW1ET5DFC10312", "not a vin", ""};

arrow::SchemaPtr vin_schema() {
  return std::make_shared<arrow::Schema>(
      arrow::Schema{{arrow::make_field("vin", arrow::utf8())}, {}});
}

arrow::RecordBatch vin_batch(size_t rows) {
  arrow::StringBuilder vins;
  for (size_t i = 0; i < rows; ++i) vins.append(VINS[i % VINS.size()]);
  return *arrow::make_record_batch(vin_schema(), {*vins.finish()});
}

// Serves `batches` batches of VINs, calling `before(i)` before batch i (which
// may throw, or stop the work), then the end.
class ScriptedReader : public arrow::RecordBatchReader {
 public:
  ScriptedReader(int batches, std::function<void(int)> before)
      : batches_(batches), before_(std::move(before)) {}
  arrow::Result<std::optional<arrow::RecordBatch>> next() override {
    if (served_ == batches_) return std::optional<arrow::RecordBatch>();
    if (before_) before_(served_);
    ++served_;
    return std::optional<arrow::RecordBatch>(vin_batch(100));
  }
  arrow::SchemaPtr schema() const override { return vin_schema(); }

 private:
  int batches_;
  int served_ = 0;
  std::function<void(int)> before_;
};

class InterruptedReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The readers decode with the embedded archive.
    if (!testing::real_archive()) GTEST_SKIP() << "no real archive in this build";
    std::string templ = testing::temp_template("kestrano-interrupted-");
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static BatchDecoder make_decoder() {
    auto decoder = build_output_schema(*vin_schema(), 0, std::nullopt,
                                       {{"Make", 26, ColumnKind::Text}}, ColumnNaming::Variable);
    EXPECT_TRUE(decoder.ok());
    return std::move(*decoder);
  }

  // Options over `path`, which the fixture keeps while the source opens.
  StreamOptions options_for(const std::string& path) {
    source_ = make_source_path(path);
    StreamOptions options;
    options.columns = {VariableNameRequest{"Make"}};
    options.vin_column = "vin";
    options.batch_size = 1000;
    options.source_path = &source_;
    return options;
  }

  std::string dir_;
  SourcePath source_;
};

// What a call did: "interrupted", "error: {message}", or "ok".
template <class Call>
std::string outcome_of(Call&& call) {
  try {
    const auto result = call();
    return result.ok() ? "ok" : "error: " + result.error().message;
  } catch (const Interrupted&) {
    return "interrupted";
  }
}

TEST_F(InterruptedReaders, DecodingReaderPassesTheStopOn) {
  struct Case {
    const char* name;
    std::function<void(int)> before;  // of the input's batches
    bool stopped;                     // the work is stopped when next() runs
    std::string want;
  };
  const Case cases[] = {
      {"stopped while the batch decodes", nullptr, true, "interrupted"},
      {"input stopped", [](int) { throw Interrupted(); }, false, "interrupted"},
      // Any other exception stays a failure of the decode.
      {"input failed", [](int) { throw std::runtime_error("input broke"); }, false,
       "error: panic while decoding: input broke"},
  };
  for (const auto& c : cases) {
    DecodingReader reader(make_decoder(), std::make_unique<ScriptedReader>(2, c.before));
    InterruptScope scope([] { return false; });
    if (c.stopped) scope.stop();
    EXPECT_EQ(outcome_of([&] { return reader.next(); }), c.want) << c.name;
  }
  // Not stopped: a batch decodes.
  DecodingReader reader(make_decoder(), std::make_unique<ScriptedReader>(1, nullptr));
  auto batch = reader.next();
  ASSERT_TRUE(batch.ok()) << batch.error().message;
  ASSERT_TRUE(batch->has_value());
  EXPECT_EQ((*batch)->num_rows, 100);
}

TEST_F(InterruptedReaders, ParquetFilesReaderPassesTheStopOn) {
  const std::string path = dir_ + "/vins.parquet";
  auto written = write_stream_to_parquet(std::make_unique<ScriptedReader>(30, nullptr),
                                         vin_schema(), path, 1000);
  ASSERT_TRUE(written.ok()) << written.error().message;

  auto stopped = open_parquet_source(options_for(path));
  ASSERT_TRUE(stopped.ok()) << stopped.error().message;
  {
    InterruptScope scope([] { return false; });
    scope.stop();
    EXPECT_EQ(outcome_of([&] { return (*stopped)->next(); }), "interrupted");
  }

  // The same file, not stopped: every row.
  auto reader = open_parquet_source(options_for(path));
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  int64_t rows = 0;
  while (true) {
    auto batch = (*reader)->next();
    ASSERT_TRUE(batch.ok()) << batch.error().message;
    if (!batch->has_value()) break;
    rows += (*batch)->num_rows;
  }
  EXPECT_EQ(rows, 3000);
}

TEST_F(InterruptedReaders, StoppedWriteThrowsAndLeavesTheFileAsAFailedWrite) {
  struct Case {
    const char* name;
    bool stopped_at_start;
    int stop_before_batch;   // the input stops the work before this batch (-1: never)
    int throw_before_batch;  // the input throws Interrupted before this batch (-1: never)
  };
  const Case cases[] = {
      {"stopped before the write", true, -1, -1},
      {"stopped between batches", false, 2, -1},
      {"input stopped", false, -1, 2},
  };
  for (const auto& c : cases) {
    const std::string dst = dir_ + "/" + c.name + ".parquet";
    InterruptScope scope([] { return false; });
    if (c.stopped_at_start) scope.stop();
    auto input = std::make_unique<ScriptedReader>(10, [&](int i) {
      if (i == c.stop_before_batch) scope.stop();
      if (i == c.throw_before_batch) throw Interrupted();
    });
    EXPECT_EQ(outcome_of([&] {
                return write_stream_to_parquet(std::move(input), vin_schema(), dst, 100);
              }),
              "interrupted")
        << c.name;
    EXPECT_TRUE(std::filesystem::exists(dst)) << c.name;
    EXPECT_FALSE(parquet::ParquetFile::open(dst).ok()) << c.name << ": a file with a footer";
  }
}

}  // namespace
}  // namespace kestrano
