/*
 * Holds the module's process-wide logging state and the default logger. A message given to the
 * default logger goes to WriteLine, which checks the threshold, has FormatLine build the line and
 * writes it to the saved standard error. InitFromEnvironment sets the threshold and installs the
 * default logger; it runs during static initialisation, and Logger() runs it itself when it is
 * called before that.
 */
#include "tivoran-discovery/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "kit/env.h"
#include "kit/strings.h"

namespace tv::discovery::logger {

namespace {

struct State {
  std::atomic<int> level{kInfo};
  // Borrowed from `keep`, which owns the object, so readers need no lock.
  std::atomic<DiscoveryLogger*> current{nullptr};
  std::mutex keep_mu;
  std::vector<std::shared_ptr<DiscoveryLogger>> keep;  // every logger ever installed
  int stderr_fd = 2;

  State() {
    // Taken before anything can replace descriptor 2, so default lines keep going where the
    // process's standard error first pointed.
    int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    // If the duplication fails, descriptor 2 itself stays in use.
    if (fd >= 0) stderr_fd = fd;
  }
};

State& S() {
  // Built on first use, so static initialisers of other files can log before this file's own have
  // run.
  static State* s = new State();  // never destroyed: tasks may log during exit
  return *s;
}

void WriteLine(Level level, std::string_view message) {
  // Levels grow with detail: at threshold 3 (info) a debug line (4) is dropped and a warning (2)
  // is written.
  if (S().level.load(std::memory_order_relaxed) < level) return;
  std::string line = FormatLine(level, message);
  // One write per line so that lines of concurrent tasks never interleave.
  size_t off = 0;
  // A short write resumes at `off` and an interrupted one is retried; on other errors the rest of
  // the line is dropped.
  while (off < line.size()) {
    ssize_t n = ::write(S().stderr_fd, line.data() + off, line.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += size_t(n);
  }
}

std::string_view Word(Level level) {
  switch (level) {
    case kTrace:
      return " TRACE: ";
    case kDebug:
      return " DEBUG: ";
    case kInfo:
      return " INFO: ";
    case kWarn:
      return " WARN: ";
    case kError:
      return " ERROR: ";
    case kSilent:
      break;
  }
  return " ";
}

// The package's start, as early as static initialisation allows.
[[maybe_unused]] const bool kInitialised = (InitFromEnvironment(), true);

}  // namespace

std::string FormatLine(Level level, std::string_view message) {
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm tm {};
  localtime_r(&secs, &tm);
  char stamp[64];
  size_t n = strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line(stamp, n);
  line += ' ';
  // The word brings its own leading space, hence two spaces after the time.
  line += Word(level);
  // As the service's lines: text from outside (answers of devices) can neither end the line
  // nor forge another.
  AppendEscaped(line, message);
  line += '\n';
  return line;
}

void DefaultDiscoveryLogger::Debug(std::string_view m) {
  WriteLine(kDebug, m);
}
void DefaultDiscoveryLogger::Error(std::string_view m) {
  WriteLine(kError, m);
}
void DefaultDiscoveryLogger::Info(std::string_view m) {
  WriteLine(kInfo, m);
}
void DefaultDiscoveryLogger::Trace(std::string_view m) {
  WriteLine(kTrace, m);
}
void DefaultDiscoveryLogger::Warn(std::string_view m) {
  WriteLine(kWarn, m);
}
bool DefaultDiscoveryLogger::Enabled(Level level) const {
  return S().level.load(std::memory_order_relaxed) >= level;
}

DiscoveryLogger& Logger() {
  DiscoveryLogger* l = S().current.load(std::memory_order_acquire);
  if (l) return *l;
  // Still null only when no logger has been installed yet, as in a call from an early static
  // initialiser.
  InitFromEnvironment();
  return *S().current.load(std::memory_order_acquire);
}

void SetLogger(std::shared_ptr<DiscoveryLogger> next) {
  if (!next) next = std::make_shared<DefaultDiscoveryLogger>();
  State& s = S();
  std::lock_guard l(s.keep_mu);
  // Ownership comes first, then the pointer is published; the release store pairs with the acquire
  // load in Logger(), so a reader sees a fully built logger.
  s.keep.push_back(next);
  s.current.store(next.get(), std::memory_order_release);
}

int Loglevel() {
  return S().level.load(std::memory_order_relaxed);
}
void SetLoglevel(int level) {
  S().level.store(level, std::memory_order_relaxed);
}

int ParseLoglevel(std::string_view word) {
  static constexpr std::string_view kWords[] = {"silent", "error", "warn",
                                                "info",   "debug", "trace"};
  // The index is the Level value, so the order of kWords must match the enum: "warn" is at 2,
  // which is kWarn.
  for (int i = 0; i < 6; ++i)
    if (word == kWords[i]) return i;
  return -1;
}

void InitFromEnvironment() {
  int level = kInfo;
  if (auto v = LookupEnv("TIVORAN_DISCOVERY_LOG_LEVEL")) {
    int parsed = ParseLoglevel(*v);
    if (parsed >= 0) level = parsed;
  }
  SetLoglevel(level);
  SetLogger(std::make_shared<DefaultDiscoveryLogger>());
}

int OriginalStderr() {
  return S().stderr_fd;
}

}  // namespace tv::discovery::logger
