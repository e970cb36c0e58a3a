#include "tivoran_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <shared_mutex>
#include <vector>

#include "daemon/logger/log.h"
#include "daemon/logger/throttle.h"
#include "daemon/util/env.h"
#include "io/command.h"
#include "io/paths.h"
#include "kit/env.h"

namespace tv::logger {
namespace {

// The time as Go writes a time value: date, time with nanoseconds, offset and zone name.
std::string Readable(TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() %
            1000000000;
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char date[32], zone[32];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  strftime(zone, sizeof zone, "%z %Z", &tm);
  std::string frac = Sprintf("%09d", int64_t(ns));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return std::string(date) + (frac.empty() ? "" : "." + frac) + " " + zone;
}

// Moves the newest whole lines of the file, about `keep` bytes, to its start and cuts it
// there; the length kept.
Result<size_t> KeepNewest(int fd, size_t keep) {
  // A description of the file's own without O_APPEND, so that writes land where they are put.
  int rw = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
  if (rw < 0) return ErrnoError("open the log file for cutting", errno);
  struct stat st {};
  if (fstat(rw, &st) != 0) {
    int err = errno;
    close(rw);
    return ErrnoError("stat the log file", err);
  }
  const off_t size = st.st_size;
  std::vector<char> buf(256u << 10);
  auto fail = [&](const char* what) -> Result<size_t> {
    int err = errno;
    close(rw);
    return ErrnoError(what, err);
  };
  // The kept part starts after the first line feed at or past the cut, so no line is halved.
  off_t start = size > off_t(keep) ? size - off_t(keep) : 0;
  for (off_t at = start > 0 ? start - 1 : 0; start > 0 && at < size;) {
    ssize_t n = pread(rw, buf.data(), buf.size(), at);
    if (n < 0) return fail("read the log file");
    if (n == 0) break;
    const char* lf = static_cast<const char*>(memchr(buf.data(), '\n', size_t(n)));
    if (lf) {
      start = at + (lf - buf.data()) + 1;
      break;
    }
    at += n;
  }
  off_t dst = 0;
  for (off_t src = start; src < size;) {
    ssize_t n = pread(rw, buf.data(), std::min<size_t>(buf.size(), size_t(size - src)), src);
    if (n < 0) return fail("read the log file");
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(rw, buf.data() + done, size_t(n - done), dst + done);
      if (w < 0) return fail("write the log file");
      done += w;
    }
    src += n;
    dst += n;
  }
  if (ftruncate(rw, dst) != 0) return fail("cut the log file");
  close(rw);
  return size_t(dst);
}

// The bound in bytes from LOG_FILE_MAX_MB; with a warning for a value that is not one.
size_t MaxFileBytes(std::string* warning) {
  const std::string text = GetEnvOr("LOG_FILE_MAX_MB", "");
  int64_t mib = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mib);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || mib <= 0 ||
      mib > (int64_t(1) << 20)) {
    if (!text.empty())
      *warning = Sprintf(
          "LOG_FILE_MAX_MB %q is not a positive number of MiB: the log file is "
          "bounded at %d MiB",
          text, TivoranLogger::kDefaultMaxFileMiB);
    mib = TivoranLogger::kDefaultMaxFileMiB;
  }
  return size_t(mib) << 20;
}

}  // namespace

// The log file's size: every line adds to it, and the line that takes it past the bound cuts
// the oldest lines away, so that the newest half stays. Lines written through the logger wait
// while the file is cut; text written straight to the standard streams meanwhile can be lost.
struct LogFileBound {
  explicit LogFileBound(size_t max) : max_bytes(max) {}

  const size_t max_bytes;
  std::shared_mutex mu;  // shared while a line is written, exclusive while the file is cut
  int fd = -1;           // the log file, guarded by `mu`
  // The file's size when last seen, plus the lines written since; others' writes and the
  // daily cleaning make it differ, and the size is looked at again before anything is cut.
  std::atomic<size_t> size{0};

  void Wrote(size_t n) {
    if (size.fetch_add(n) + n > max_bytes) Cut();
  }

  void Cut() {
    size_t before = 0;
    Result<size_t> kept = size_t(0);
    {
      std::unique_lock l(mu);
      struct stat st {};
      if (fd < 0 || fstat(fd, &st) != 0) return;
      before = size_t(st.st_size);
      size = before;
      if (before <= max_bytes) return;  // cut by another line already, or cleaned
      kept = KeepNewest(fd, max_bytes / 2);
      // A cut that failed is tried again only after another bound's worth of lines.
      size = kept.ok() ? *kept : 0;
    }
    if (!kept.ok())
      Errorf("log file over its bound of %d bytes, and cutting it failed: %v", max_bytes,
             kept.error());
    else
      Infof("Log file reached %d bytes, over its bound of %d: the oldest lines were removed",
            before, max_bytes);
  }
};

namespace {

// The service's active logger: a line that repeats too often is counted instead of written,
// and the log file keeps to its bound.
class ServiceLogger : public StdOutLogger {
 public:
  ServiceLogger(int priority, std::shared_ptr<LogFileBound> bound, Clock& clock)
      : StdOutLogger(priority),
        bound_(std::move(bound)),
        repeats_(10, std::chrono::seconds(60), clock) {}

  tv::Error Log(Level level, std::string_view message) override {
    if (!Enabled(level)) return {};
    // The fatal line always goes out, and so does every debug line: debug is asked for to see
    // each request and step (tests read the request lines from it); the size bound still holds.
    if (level != Level::kEmerg && level != Level::kDebug && !repeats_.Allow(message)) return {};
    std::shared_lock l(bound_->mu);
    tv::Error e = StdOutLogger::Log(level, message);
    const bool to_file = bound_->fd >= 0;
    l.unlock();
    // The time stamp, the level word and the blanks, and the message at least.
    if (to_file) bound_->Wrote(message.size() + 36);
    return e;
  }

 private:
  const std::shared_ptr<LogFileBound> bound_;
  RepeatedLines repeats_;
};

}  // namespace

std::unique_ptr<TivoranLogger> TivoranLogger::Create(bool log_to_console, Options options) {
  std::unique_ptr<TivoranLogger> l(new TivoranLogger());
  l->options_ = std::move(options);
  if (!l->options_.executable_folder) l->options_.executable_folder = util::ExecutableFolder;
  auto exe = l->options_.executable_folder();
  if (!exe) Panicf("Couldn't get current directory path: %s", exe.error());
  std::string base = GetEnvOr("BASE", "");
  l->folder_ = base.empty() ? *exe : base;

  std::string bound_warning;
  const size_t max_bytes =
      l->options_.max_file_bytes > 0 ? l->options_.max_file_bytes : MaxFileBytes(&bound_warning);
  l->bound_ = std::make_shared<LogFileBound>(max_bytes);
  SetActive(std::make_shared<ServiceLogger>(GetEnvOr("LOG_LEVEL", "") == "debug" ? 7 : 6, l->bound_,
                                            *l->options_.clock));
  if (log_to_console) return l;

  l->last_clean_ = l->options_.clock->Now();
  l->OpenFile();
  Info("Logger level:", GetEnvOr("LOG_LEVEL", ""));
  Info("Is logger in dev mode (logging to console):", false);
  if (!bound_warning.empty()) Warning(bound_warning);
  l->StartCleaning();
  return l;
}

TivoranLogger::~TivoranLogger() {
  if (auto cron = TakeCron()) cron->Stop();
  ForgetFile();
  std::lock_guard l(mu_);
  if (fd_ >= 0) close(fd_);
}

void TivoranLogger::ForgetFile() {
  if (!bound_) return;
  std::unique_lock l(bound_->mu);
  bound_->fd = -1;
}

void TivoranLogger::OpenFile() {
  std::string path = LogFilePath();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    Warning("Error opening or creating file:", Sprintf("open %s: %s", path, std::strerror(errno)));
    return;
  }
  // The creation mode passed through the umask; pin it.
  if (fchmod(fd, 0644) != 0)
    Warningf("could not pin log file permissions to 0644: %v",
             Sprintf("chmod %s: %s", path, std::strerror(errno)));
  {
    std::lock_guard l(mu_);
    fd_ = fd;
  }
  dup2(fd, 1);
  dup2(fd, 2);
  struct stat st {};
  std::unique_lock l(bound_->mu);
  bound_->fd = fd;
  bound_->size = fstat(fd, &st) == 0 ? size_t(st.st_size) : 0;
}

void TivoranLogger::StartCleaning() {
  Info("Starting cleaning cron");
  auto cron = std::make_unique<CronScheduler>(*options_.clock);
  if (tv::Error e = cron->AddJob("0 0 */4 * * *", [this] { CleaningJob(); })) {
    Error("Error adding cron job:", e);
    return;
  }
  cron->Start();
  {
    std::lock_guard l(mu_);
    cron_ = std::move(cron);
  }
  Info("Log cleaning cron started successfully");
}

void TivoranLogger::CleaningJob() {
  // Runs never overlap: one that starts while another cleans sees that clean once it is done.
  std::lock_guard run(cleaning_);
  TimePoint now = options_.clock->Now();
  // The same clock time one calendar day ago, in local time.
  time_t secs = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  localtime_r(&secs, &tm);
  tm.tm_mday -= 1;
  tm.tm_isdst = -1;
  TimePoint day_ago = std::chrono::system_clock::from_time_t(mktime(&tm)) +
                      (now - std::chrono::system_clock::from_time_t(secs));
  TimePoint last;
  {
    std::lock_guard l(mu_);
    last = last_clean_;
  }
  if (now - last >= std::chrono::hours(1) && last < day_ago) {
    Info("Log file cleaning triggered - last clean was more than a day ago");
    Clean();
  }
}

void TivoranLogger::Clean() {
  std::lock_guard l(mu_);
  if (fd_ < 0 || ftruncate(fd_, 0) != 0) {
    logger::Errorf("error truncating file: %v",
                   fd_ < 0 ? std::string("invalid argument") : std::string(std::strerror(errno)));
    return;
  }
  if (lseek(fd_, 0, SEEK_SET) < 0)
    logger::Errorf("error seeking in source file: %v", std::strerror(errno));
  TimePoint now = options_.clock->Now();
  last_clean_ = now;
  // Writing a line takes no lock of ours, so logging here is safe.
  Info("Log file cleaned successfully at: ", Readable(now));
  Infof("Date: %s\n", Rfc3339(now));
  Infof("server: %s", util::GetEnvString("TIVORAN_SERVER"));
  Infof("port: %v", util::GetEnvInt("SERVICE_PORT"));
  Infof("run from directory: %s", folder_);
}

std::unique_ptr<CronScheduler> TivoranLogger::TakeCron() {
  std::lock_guard l(mu_);
  return std::move(cron_);
}

void TivoranLogger::StopCronJob() {
  // Taken out under the lock, stopped outside it: a cleaning run in progress needs the lock.
  auto cron = TakeCron();
  if (!cron) return;
  Info("Stopping log cleaning cron job...");
  cron->Stop();
}

tv::Error TivoranLogger::CloseLogFile() {
  StopCronJob();
  ForgetFile();
  std::lock_guard l(mu_);
  if (fd_ < 0) return {};
  int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) return ErrnoError("close " + LogFilePath(), errno);
  return {};
}

tv::Error TivoranLogger::FlushLogFile() {
  std::lock_guard l(mu_);
  if (fd_ < 0) return {};
  if (fsync(fd_) != 0) return ErrnoError("sync " + LogFilePath(), errno);
  return {};
}

bool TivoranLogger::HasFile() {
  std::lock_guard l(mu_);
  return fd_ >= 0;
}

bool TivoranLogger::HasCronJob() {
  std::lock_guard l(mu_);
  return cron_ != nullptr;
}

std::string TivoranLogger::HelperLogs() {
  auto base = util::BaseFolder();
  if (!base) {
    logger::Errorf("error on '%s': %s", "windows_helper.HelperLogs", base.error());
    return "";
  }
  auto netsh =
      util::StartCommand(seconds(10), {"netsh.exe", "wlan", "show", "networks", "mode=Bssid"});
  if (netsh.error || !netsh.err.empty()) {
    logger::Errorf("error on '%s': %s, %s", "netsh windows helper logs", netsh.error, netsh.err);
    return "";
  }
  auto report = util::StartCommand(
      seconds(10), {"powershell", "-ExecutionPolicy", "Bypass", "-File", *base + "/wg_report.ps1"});
  if (report.error || !report.err.empty()) {
    logger::Errorf("Error while running wg_report.ps1: %s, %v", report.err, report.error);
    return "";
  }
  return netsh.out + "\n" + report.out;
}

}  // namespace tv::logger
