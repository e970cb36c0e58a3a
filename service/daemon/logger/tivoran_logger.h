// The service's logger object: the log file "tivoran-desktop.log" in the log folder, standard
// output and error redirected into it, and the job that empties it when it grows old.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/logger/cron.h"
#include "kit/clock.h"
#include "kit/error.h"

namespace tv::logger {

struct TivoranLoggerOptions {
  Clock* clock = &SystemClock();
  // Where the executable lies (a seam for tests of the fatal path).
  std::function<Result<std::string>()> executable_folder;
};

class TivoranLogger {
 public:
  using Options = TivoranLoggerOptions;

  // Sets the active logger's priority from LOG_LEVEL; unless `log_to_console`, opens the log
  // file, makes it standard output and error, and starts the cleaning job.
  static std::unique_ptr<TivoranLogger> Create(bool log_to_console, Options options = Options());
  ~TivoranLogger();

  tv::Error CloseLogFile();
  tv::Error FlushLogFile();
  void StopCronJob();
  // The diagnostics of the support export: the Wi-Fi listing and the tunnel report.
  std::string HelperLogs();

  // One scheduled run of the cleaning job.
  void CleaningJob();
  std::string LogFolder() const { return folder_; }
  std::string LogFilePath() const { return folder_ + "/tivoran-desktop.log"; }
  bool HasFile();
  bool HasCronJob();

 private:
  TivoranLogger() = default;
  void OpenFile();
  void StartCleaning();
  void Clean();
  std::unique_ptr<CronScheduler> TakeCron();

  Options options_;
  std::string folder_;
  std::mutex cleaning_;  // held through a whole cleaning run
  std::mutex mu_;
  int fd_ = -1;
  TimePoint last_clean_;
  std::unique_ptr<CronScheduler> cron_;
};

}  // namespace tv::logger
