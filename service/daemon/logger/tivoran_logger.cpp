#include "tivoran_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "daemon/logger/log.h"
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

}  // namespace

std::unique_ptr<TivoranLogger> TivoranLogger::Create(bool log_to_console, Options options) {
  std::unique_ptr<TivoranLogger> l(new TivoranLogger());
  l->options_ = std::move(options);
  if (!l->options_.executable_folder) l->options_.executable_folder = util::ExecutableFolder;
  auto exe = l->options_.executable_folder();
  if (!exe) Panicf("Couldn't get current directory path: %s", exe.error());
  std::string base = GetEnvOr("BASE", "");
  l->folder_ = base.empty() ? *exe : base;

  SetActive(std::make_shared<StdOutLogger>(GetEnvOr("LOG_LEVEL", "") == "debug" ? 7 : 6));
  if (log_to_console) return l;

  l->last_clean_ = l->options_.clock->Now();
  l->OpenFile();
  Info("Logger level:", GetEnvOr("LOG_LEVEL", ""));
  Info("Is logger in dev mode (logging to console):", false);
  l->StartCleaning();
  return l;
}

TivoranLogger::~TivoranLogger() {
  if (auto cron = TakeCron()) cron->Stop();
  std::lock_guard l(mu_);
  if (fd_ >= 0) close(fd_);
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
