#include <gtest/gtest.h>

#include <random>
#include <string>

#include "decode/decode_vin.h"
#include "decode/flatten.h"
#include "decode/json_writer.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

// The direct forms (the writer straight from the kept pass, and the
// FlatResult built straight from it) give what the two-step one gives
// (flatten, then write) for VINs of the real archive's WMIs, whole and cut,
// with and without a caller year.
TEST(FlatJson, AsFlattenThenWrite) {
  const auto archive = testing::real_archive();
  if (!archive) GTEST_SKIP() << "no real archive in this build";
  const Db& db = **archive;
  constexpr int64_t NOW = 1'767'225'600'000'000;  // 2026-01-01
  std::mt19937 rng(17);
  const std::string alphabet = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789";
  const auto wmis = db.wmis();
  for (int n = 0; n < 3000; ++n) {
    std::string vin(db.text(wmis[rng() % wmis.size()].code).substr(0, 3));
    while (vin.size() < 17) vin += alphabet[rng() % alphabet.size()];
    if (n % 7 == 0) vin.resize(rng() % 17);
    const std::optional<int32_t> year =
        n % 3 == 0 ? std::optional<int32_t>(1985 + static_cast<int32_t>(rng() % 42)) : std::nullopt;
    const std::string two_step =
        write_flat_result_json(flatten_result(decode_vin(db, vin, NOW, 2026, year)));
    EXPECT_EQ(decode_flat_json(db, vin, NOW, 2026, year), two_step) << vin;
    EXPECT_EQ(write_flat_result_json(decode_flat(db, vin, NOW, 2026, year)), two_step) << vin;
  }
}

}  // namespace
}  // namespace kestrano
