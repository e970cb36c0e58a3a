/*
 * Turns the answers of a ServiceManager into the text and exit codes of the Windows tools. ScQuery
 * formats one service's state as a status block or a failure message, while GetServiceNames lists
 * the installed names and keeps those that WildcardMatch accepts. Neither holds state of its own,
 * so each call reflects what the manager reports at that moment.
 */
#include "platform/svcmgr/service_text.h"

#include <cctype>

#include "kit/format.h"

namespace tv::platform {
namespace {

constexpr int kErrorServiceDoesNotExist = 1060;

std::string StateWord(ServiceState s) {
  switch (s) {
    case ServiceState::kStopped:
      return "STOPPED";
    case ServiceState::kStartPending:
      return "START_PENDING";
    case ServiceState::kStopPending:
      return "STOP_PENDING";
    case ServiceState::kRunning:
      return "RUNNING";
    case ServiceState::kContinuePending:
      return "CONTINUE_PENDING";
    case ServiceState::kPausePending:
      return "PAUSE_PENDING";
    case ServiceState::kPaused:
      return "PAUSED";
  }
  // Reached when the value is none of the listed enumerators, which a cast from a number can
  // produce.
  return "UNKNOWN";
}

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// One "[...]" set at the start of `p` (after its "["): whether `c` is in it, and where it ends.
bool InSet(std::string_view p, char c, size_t* end) {
  bool found = false;
  size_t i = 0;
  for (; i < p.size() && p[i] != ']'; ++i) {
    // A "-" just before "]" is no range and is compared as a plain character. In "[a-c]" the range
    // takes three characters: two are skipped here and the third by the loop.
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      if (Lower(c) >= Lower(p[i]) && Lower(c) <= Lower(p[i + 2])) found = true;
      i += 2;
    } else if (Lower(p[i]) == Lower(c)) {
      found = true;
    }
  }
  *end = i;
  // A set without its closing "]" matches nothing.
  return found && i < p.size();
}

}  // namespace

bool WildcardMatch(std::string_view p, std::string_view t) {
  // Iterative match with one back-track point for the last "*".
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      // The "*" first stands for no characters; `mark` remembers where in the text it began.
      star = pi++;
      mark = ti;
      continue;
    }
    if (pi < p.size()) {
      size_t set_end = 0;
      if (p[pi] == '?' || (p[pi] != '[' && Lower(p[pi]) == Lower(t[ti]))) {
        ++pi;
        ++ti;
        continue;
      }
      if (p[pi] == '[' && InSet(p.substr(pi + 1), t[ti], &set_end)) {
        // Skips "[", the set and "]": for "[a-c]x" set_end is 3, so pi moves by 5 to the "x".
        pi += set_end + 2;
        ++ti;
        continue;
      }
    }
    // On a mismatch the latest "*" takes one more character and matching resumes right after it;
    // without a "*" there is nothing to retry.
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    ti = ++mark;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

CommandText ScQuery(ServiceManager& manager, const std::string& name) {
  auto state = manager.QueryState(name);
  if (!state.ok()) {
    if (state.error().Is(ErrServiceDoesNotExist()))
      return {Sprintf("[SC] EnumQueryServicesStatus:OpenService FAILED %d:\r\n\r\n%s\r\n\r\n",
                      kErrorServiceDoesNotExist, ErrServiceDoesNotExist().Message()),
              kErrorServiceDoesNotExist};
    // Any other failure of the query is reported under code 5, with the manager's own message.
    return {Sprintf("[SC] OpenService FAILED 5:\r\n\r\n%s\r\n\r\n", state.error().Message()), 5};
  }
  // Only a running service is shown as stoppable; pending and paused ones are not.
  bool stoppable = *state == ServiceState::kRunning;
  std::string out = "\r\n";
  out += Sprintf("SERVICE_NAME: %s \r\n", name);
  out += "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n";
  out += Sprintf("        STATE              : %d  %s \r\n", static_cast<int>(*state),
                 StateWord(*state));
  out += Sprintf("                                (%s, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n",
                 stoppable ? "STOPPABLE" : "NOT_STOPPABLE");
  out += "        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
  out += "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n";
  out += "        CHECKPOINT         : 0x0\r\n";
  out += "        WAIT_HINT          : 0x0\r\n";
  return {out, 0};
}

CommandText GetServiceNames(ServiceManager& manager, const std::string& pattern) {
  auto names = manager.ListServices();
  // -ErrorAction SilentlyContinue: a failure prints nothing.
  if (!names.ok()) return {"", 0};
  // The exit code stays 0 even when no name matches.
  CommandText result;
  for (const auto& n : *names)
    if (WildcardMatch(pattern, n)) result.out += n + "\r\n";
  return result;
}

}  // namespace tv::platform
