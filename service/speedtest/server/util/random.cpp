/*
 * Produces random bytes and bounded random numbers from a generator that each thread seeds on
 * first use, so callers need no lock.
 */
#include "speedtest/server/util/random.h"

#include <cstring>
#include <random>

namespace tv::speedtest::server::util {
namespace {

struct Xoshiro {
  uint64_t s[4];
  Xoshiro() {
    std::random_device rd;
    for (auto& w : s) w = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    // A state of four zero words would yield zeros for ever, as Next has nothing but those words
    // to mix.
    if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;
  }
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t Next() {
    uint64_t result = Rotl(s[1] * 5, 7) * 9;
    // Taken before s[1] changes below; the order of these steps is part of the generator.
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return result;
  }
};

Xoshiro& State() {
  thread_local Xoshiro x;
  return x;
}

}  // namespace

void FillRandom(uint8_t* dst, size_t n) {
  Xoshiro& x = State();
  while (n >= 8) {
    uint64_t v = x.Next();
    std::memcpy(dst, &v, 8);
    dst += 8;
    n -= 8;
  }
  // A tail of 1 to 7 bytes takes part of one more word: 11 bytes use two words.
  if (n > 0) {
    uint64_t v = x.Next();
    std::memcpy(dst, &v, n);
  }
}

uint64_t RandomBelow(uint64_t n) {
  // Lemire's multiply-shift; the bias is far below anything the data's use could notice.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(State().Next()) * n) >> 64);
}

}  // namespace tv::speedtest::server::util
