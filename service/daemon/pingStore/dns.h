// A small DNS coder for the connectivity check: one A query out, the response's code and answer
// count back. Every read of the response is bounds-checked; a response that does not parse is
// an error, never a guess.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/error.h"

namespace tv::pingstore::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kClassIN = 1;

// A query with recursion desired for `name` (fully qualified with the final dot, or not).
Result<std::vector<uint8_t>> Query(uint16_t id, std::string_view name, uint16_t type = kTypeA);

struct Response {
  uint16_t id = 0;
  bool truncated = false;  // the TC bit
  int rcode = 0;
  size_t answers = 0;  // answer records present in the message
};

// Reads a response: its header, then every question and answer record, so that a message cut
// short or holding garbage is an error rather than a count taken on trust.
Result<Response> ParseResponse(std::span<const uint8_t> message);

// One exchange over UDP with `server` ("address:port", IPv6 in brackets): the first datagram
// that comes back is the answer (another identifier is an error), within `limit`.
Result<Response> ExchangeUdp(const std::string& server, std::span<const uint8_t> query, uint16_t id,
                             std::chrono::nanoseconds limit);

// Whether a TCP connection to `server` ("address:port") opens within `limit`; closed at once.
Error DialTcp(const std::string& server, std::chrono::nanoseconds limit);

}  // namespace tv::pingstore::dns
