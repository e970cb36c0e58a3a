// A fast, non-cryptographic random source for test data (xoshiro256**, one state per thread,
// seeded from the system's entropy).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::speedtest::server::util {

void FillRandom(uint8_t* dst, size_t n);
// Uniform in [0, n); n > 0.
uint64_t RandomBelow(uint64_t n);

}  // namespace tv::speedtest::server::util
