#include "peer-link/logger/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "kit/strings.h"

namespace tv::peerlink::logger {
namespace {

std::atomic<std::shared_ptr<PeerLinkLogger>>& Slot() {
  // Never destroyed: tasks of the library may log while the process ends.
  static auto* slot =
      new std::atomic<std::shared_ptr<PeerLinkLogger>>(std::make_shared<StderrLogger>());
  return *slot;
}

void WriteAll(const std::string& line) {
  // One write per line, so that lines of concurrent tasks never interleave.
  for (size_t off = 0; off < line.size();) {
    ssize_t n = ::write(2, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += size_t(n);
  }
}

}  // namespace

void StderrLogger::Log(Level level, std::string_view message) {
  std::string line(LevelWord(level));
  line += ' ';
  AppendEscaped(line, message);
  line += '\n';
  WriteAll(line);
}

std::shared_ptr<PeerLinkLogger> Logger() {
  return Slot().load(std::memory_order_acquire);
}

void SetLogger(std::shared_ptr<PeerLinkLogger> next) {
  if (!next) next = std::make_shared<StderrLogger>();
  Slot().store(std::move(next), std::memory_order_release);
}

namespace logdetail {

void PanicText(const std::string& text) {
  Logger()->Log(Level::kEmerg, text);
  WriteAll("panic: " + text + "\n");
  std::_Exit(2);
}

}  // namespace logdetail
}  // namespace tv::peerlink::logger
