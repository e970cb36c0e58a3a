// What the harnesses share: a check that ends the run on a broken promise, so libFuzzer keeps
// the input, and the read-back of a JSON record. Linking `tv_fuzz_kit` also silences the
// service's and the discovery module's loggers before the first input: readers log what they
// refuse, and a run of millions of inputs must not fill the disk.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kit/json.h"

namespace tv::fuzz {

inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

// A record that reads from `body` writes back to a text that reads again to the same text:
// what the service stores or answers from outside input is always readable.
template <class T>
void ReadBack(std::string_view body, bool allow_trailing = false) {
  T first;
  if (json::Decode(body, first, allow_trailing)) return;
  const std::string written = json::Encode(first);
  T second;
  Require(!json::Decode(written, second), "a record written from a body does not read back");
  Require(json::Encode(second) == written, "a record read back writes another text");
}

}  // namespace tv::fuzz
