// What a second start of the shell hands to the running one: its argument list and working
// folder, as one line of compact JSON over the running instance's local socket. The socket
// is the user's own (an owner-only folder), yet the running side reads every line as outside
// input: bounded, checked, and only ever passed on as data.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivoran::platform {

// A longer line is cut off by the running instance.
inline constexpr size_t kMaxHandoverBytes = 64 * 1024;

struct Handover {
  std::vector<std::string> args;  // the program's path first
  std::string cwd;
};

struct EncodedHandover {
  std::string line;  // ends with "\n"
  // The arguments after the program were left out: with them the line would pass the bound.
  bool argumentsDropped = false;
};

// Texts that are not UTF-8 go over with U+FFFD in place of their bad bytes.
EncodedHandover encodeHandover(const Handover& handover);

// The line without its "\n"; nullopt unless it is an object with "args" (a non-empty list of
// texts) and "cwd" (a text).
std::optional<Handover> decodeHandover(std::string_view line);

// The second start's side: connects to the running instance's socket, retrying while it is
// not yet listening, sends the line and waits until the running instance has read it and
// closed. An error text, empty on success; gives up after `timeout`.
std::string sendHandover(const std::string& socketPath, const std::string& line,
                         std::chrono::milliseconds timeout);

}  // namespace tivoran::platform
