/*
 * Tests the batch drivers and their helpers against single decodes: the prefix key, the joining of
 * JSON texts, and the four drivers, which must give entry k for input k whatever the order of
 * decoding. A fixture builds a job over the real archive and checks every driver's entry against
 * decode_vin serialized the same way. The last tests run batches from inside a pool's worker and
 * fork children while another thread is still building a fresh Db's caches, so that a child must
 * decode without waiting on the parent's threads.
 */
#include "decode/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "base/worker_pool.h"
#include "decode/decode_vin.h"
#include "decode/flatten.h"
#include "decode/json_writer.h"
#include "testing/fixture.h"
#include "testing/in_child.h"

namespace kestrano {
namespace {

// Each byte is shifted in from the right, so "A" puts 0x41 in the top byte and seven zero bytes
// below it; bytes past the eighth never reach the key.
TEST(VinPrefixKey, FirstEightBytesBigEndianZeroPadded) {
  struct Case {
    std::string_view vin;
    uint64_t key;
  };
  const Case cases[] = {
      {"", 0},
      {"A", 0x4100000000000000ULL},
      {"1HGCM826", 0x314847434D383236ULL},
      {"1HGCM82633A004352", 0x314847434D383236ULL},  // only the first 8 bytes count
      {std::string_view("\xff\x00\x01", 3), 0xFF00010000000000ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(vin_prefix_key(c.vin), c.key) << c.vin;
  // Shorter texts sort as if padded with zero bytes.
  EXPECT_LT(vin_prefix_key("AB"), vin_prefix_key(std::string_view("AB\x00\x01", 4)));
  EXPECT_LT(vin_prefix_key("AB"), vin_prefix_key("ABC"));
}

// Valid, invalid, short, empty, lower-case, padded, non-ASCII and long texts,
// several sharing their first eight bytes.
// clang-format off
const std::vector<std::string> MIXED = {
    "1HGCM82633A004352", "5YJ3E1EA7KF317000", "WVWZZZ1JZXW000001", "JH4KA7561PC008269",
    "1FTFW1ET5DFC10312", "1HGCM82633A004353", "1HGCM826",          "",
    "abc",               " 1hgcm82633a004352 ", "\xc3\x84HGCM82633A004352", "1G1ZT53826F109149X",
    "3VWFE21C04M000001", "1HGCM82633A004352", "KNDJT2A2XA7000001", "ZZZZZZZZZZZZZZZZZ",
    "1M8GDM9AXKP042788", "4T1BF1FK5CU500001", "1HGCM82633A00435Z", "SALVA2BG1CH000001",
};
// clang-format on

TEST(JoinJsonArray, BracketsAndSeparators) {
  // The empty list must give "[]" of size 2, and empty texts still get their commas, as in
  // "[,x,]".
  const std::vector<std::vector<std::string>> cases = {
      {}, {"{}"}, {"{\"a\":1}", "{}", "{\"b\":[1,2]}"}, {"", "x", ""}};
  for (const auto& texts : cases) {
    JsonTexts in;
    std::string want = "[";
    for (size_t k = 0; k < texts.size(); ++k) {
      in.texts.push_back(in.storage.append(texts[k]));
      want += (k > 0 ? "," : "") + texts[k];
    }
    want += "]";
    EXPECT_EQ(join_json_array(std::move(in)).view(), want);
  }
  // Many texts, joined on a pool's workers: each lands at its own offset.
  JsonTexts in;
  std::string want = "[";
  // The values vary in length, so a wrong offset would shift every later text and show up in the
  // comparison.
  for (size_t k = 0; k < 50'000; ++k) {
    const std::string t = std::to_string(k * 7919 % 1'000'003);
    in.texts.push_back(in.storage.append(t));
    want += (k > 0 ? "," : "") + t;
  }
  want += "]";
  // Run through pool.run, the join finds a current worker and uses this pool rather than the
  // process's pool.
  WorkerPool pool(4);
  EXPECT_EQ(pool.run([&] { return join_json_array(std::move(in)); }).view(), want);
}

class BatchDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = testing::real_archive();
    // Without a real archive the decodes would have nothing to look up, so every driver test is
    // skipped.
    if (!archive_) GTEST_SKIP() << "no real archive in this build";
  }

  // The job only borrows the VINs and years, so both vectors must outlive it; a null years pointer
  // gives a job with no years at all.
  BatchDecodeJob job(const std::vector<std::string>& vins,
                     const std::vector<std::optional<int32_t>>* years = nullptr) const {
    std::optional<std::span<const std::optional<int32_t>>> y;
    if (years != nullptr) y.emplace(*years);
    return BatchDecodeJob{vins, archive_->db(), NOW, YEAR, y};
  }

  // What the drivers must return for one VIN, as full and flat JSON.
  std::pair<std::string, std::string> expected(const std::string& vin,
                                               std::optional<int32_t> year) const {
    DecodeResult r = decode_vin(archive_->db(), vin, NOW, YEAR, year);
    std::string full = write_decode_result_json(r);
    return {full, write_flat_result_json(flatten_result(std::move(r)))};
  }

  // Runs all four drivers and checks every entry against a single decode.
  void check_all(const std::vector<std::string>& vins,
                 const std::vector<std::optional<int32_t>>* years = nullptr) const {
    const BatchDecodeJob j = job(vins, years);
    const auto full = batch_decode_full(j);
    const auto flat = batch_decode_flat(j);
    const auto json_full = batch_decode_json_full(j);
    const auto json_flat = batch_decode_json_flat(j);
    ASSERT_EQ(full.size(), vins.size());
    ASSERT_EQ(flat.size(), vins.size());
    ASSERT_EQ(json_full.texts.size(), vins.size());
    ASSERT_EQ(json_flat.texts.size(), vins.size());
    for (size_t k = 0; k < vins.size(); ++k) {
      std::optional<int32_t> year;
      // The same rule as the drivers use: an index at or past the end of the list decodes without
      // a year.
      if (years != nullptr && k < years->size()) year = (*years)[k];
      const auto [want_full, want_flat] = expected(vins[k], year);
      EXPECT_EQ(write_decode_result_json(full[k]), want_full) << k << " " << vins[k];
      EXPECT_EQ(write_flat_result_json(flat[k]), want_flat) << k << " " << vins[k];
      EXPECT_EQ(json_full.texts[k], want_full) << k << " " << vins[k];
      EXPECT_EQ(json_flat.texts[k], want_flat) << k << " " << vins[k];
    }
  }

  static constexpr int64_t NOW = 1'767'225'600LL * 1'000'000;  // 2026-01-01
  static constexpr int32_t YEAR = 2026;
  std::shared_ptr<testing::Archive> archive_;
};

// With no VINs the sort order is empty, so each driver returns an empty result.
TEST_F(BatchDrivers, EmptyJob) {
  const std::vector<std::string> none;
  const BatchDecodeJob j = job(none);
  EXPECT_TRUE(batch_decode_full(j).empty());
  EXPECT_TRUE(batch_decode_flat(j).empty());
  EXPECT_TRUE(batch_decode_json_full(j).texts.empty());
  EXPECT_TRUE(batch_decode_json_flat(j).texts.empty());
}

TEST_F(BatchDrivers, EachEntryIsTheDecodeOfItsInputInAnyOrder) {
  check_all(MIXED);
  // A fixed seed makes the shuffles the same on every run; shuffling changes how input order
  // differs from prefix order, which exercises scatter.
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> vins = MIXED;
    std::shuffle(vins.begin(), vins.end(), rng);
    check_all(vins);
  }
}

TEST_F(BatchDrivers, YearsPerVin) {
  const std::vector<std::string> vins(MIXED.begin(), MIXED.begin() + 6);
  const std::vector<std::optional<int32_t>> years = {2010, std::nullopt, 1999, 2019, 1979, 2013};
  // The year must matter for this to show that years reach the decode.
  ASSERT_NE(expected(vins[0], 2010), expected(vins[0], std::nullopt));
  check_all(vins, &years);
  // A shorter list decodes the VINs beyond its end without a year.
  const std::vector<std::optional<int32_t>> shorter = {2003, 2019};
  check_all(vins, &shorter);
}

TEST_F(BatchDrivers, LargeBatchRunFromAPoolWorker) {
  // Enough VINs for the parallel sort, decoded from inside a pool's worker.
  std::vector<std::string> vins;
  // 7919 leaves 19 modulo 20, which shares no factor with 20, so i cycles through all 20 entries
  // and each one recurs 1000 times.
  for (size_t i = 0; i < 20'000; ++i) vins.push_back(MIXED[(i * 7919) % MIXED.size()]);
  WorkerPool pool(3);
  // Started from inside a worker, the driver sorts and decodes on this pool of three.
  const JsonTexts batch = pool.run([&] { return batch_decode_json_flat(job(vins)); });
  const auto& texts = batch.texts;
  ASSERT_EQ(texts.size(), vins.size());
  std::vector<std::string> single(MIXED.size());
  // One reference text per distinct entry, so the 20,000 checks need only 20 single decodes.
  for (size_t i = 0; i < MIXED.size(); ++i) single[i] = expected(MIXED[i], std::nullopt).second;
  for (size_t i = 0; i < vins.size(); ++i) {
    ASSERT_EQ(texts[i], single[(i * 7919) % MIXED.size()]) << i;
  }
}

// VIN texts over `count` WMIs spread through the archive: one VIN each, with
// varied descriptors, so that each needs shared caches that nobody built yet.
std::vector<std::string> spread_vins(const Db& db, size_t count, uint64_t seed) {
  // Digits and capital letters leaving out I, O and Q, 33 characters in all.
  constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ";
  std::mt19937_64 rng(seed);
  const auto wmis = db.wmis();
  std::vector<std::string> vins;
  // An archive with no WMIs yields no VINs, since there is nothing to pick a prefix from.
  for (size_t i = 0; i < count && !wmis.empty(); ++i) {
    // The first three characters of a random WMI's code, then random characters up to 17.
    std::string vin(db.text(wmis[rng() % wmis.size()].code).substr(0, 3));
    while (vin.size() < 17) vin += ALPHABET[rng() % ALPHABET.size()];
    vins.push_back(vin);
  }
  return vins;
}

TEST_F(BatchDrivers, ChildrenForkedWhileColdBatchesRunDecode) {
  // Forking while other threads allocate is skipped where the allocator could be left locked in
  // the child.
  if (!testing::FORK_BESIDE_BUSY_THREADS) GTEST_SKIP() << "allocator not fork-safe here";
  // A Db that no earlier test warmed: the forks come while other threads
  // build its caches.
  const Db& db = testing::fresh_copy(*archive_).db();
  const std::vector<std::string> parent_vins = spread_vins(db, 20'000, 1);
  const std::vector<std::string> child_vins = spread_vins(db, 300, 2);
  std::thread decoding([&] {
    const BatchDecodeJob j{parent_vins, db, NOW, YEAR, std::nullopt};
    EXPECT_EQ(batch_decode_json_flat(j).texts.size(), parent_vins.size());
  });
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    // Sleeps of 3, 6, 9 and 12 ms place the four forks at different stages of the parent's batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * (i + 1)));
    children.push_back(testing::start_child([&] {
      const BatchDecodeJob j{child_vins, db, NOW, YEAR, std::nullopt};
      const JsonTexts texts = batch_decode_json_full(j);
      if (texts.texts.size() != child_vins.size()) return 1;
      // Every 37th entry is checked, so 300 VINs give 9 checks (k = 0 to 296).
      for (size_t k = 0; k < child_vins.size(); k += 37) {
        const DecodeResult r = decode_vin(db, child_vins[k], NOW, YEAR, std::nullopt);
        if (texts.texts[k] != write_decode_result_json(r)) return 2;
      }
      return 0;
    }));
  }
  // One deadline is shared by all children, so together they get at most 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const pid_t child : children) EXPECT_EQ(testing::wait_child(child, deadline), "exit 0");
  decoding.join();
}

}  // namespace
}  // namespace kestrano
