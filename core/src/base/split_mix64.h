// SplitMix64: the small, fast random source of the corpus generators. Its
// state is one 64-bit word owned by the caller; `generate` seeds it with the
// caller's seed, so a seed fixes the whole stream of draws.
#pragma once

#include <cstdint>

namespace kestrano {

inline constexpr uint64_t SPLITMIX64_GAMMA = 0x9E3779B97F4A7C15ULL;

struct SplitMix64 {
  uint64_t state = 0;

  // Advances the state by the golden-ratio increment and mixes it.
  uint64_t next() {
    state += SPLITMIX64_GAMMA;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // One draw reduced modulo k (k > 0), without bias correction.
  uint64_t below(uint64_t k) { return next() % k; }
};

}  // namespace kestrano
