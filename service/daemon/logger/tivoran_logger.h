// The service's logger object: the log file "tivoran-desktop.log" in the log folder, standard
// output and error redirected into it, and the job that empties it when it grows old.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // The log file's size bound in bytes; 0: LOG_FILE_MAX_MB mebibytes (kDefaultMaxFileMiB when
  // unset or not a positive number).
  size_t max_file_bytes = 0;
};

// Struct shared by the logger object and the active logger that writes the lines.
struct LogFileBound;

class TivoranLogger {
 public:
  using Options = TivoranLoggerOptions;
  static constexpr int64_t kDefaultMaxFileMiB = 32;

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
  // No more lines count against the bound (the file is closing).
  void ForgetFile();

  Options options_;
  std::string folder_;
  std::mutex cleaning_;  // held through a whole cleaning run
  std::mutex mu_;
  int fd_ = -1;
  TimePoint last_clean_;
  std::unique_ptr<CronScheduler> cron_;
  std::shared_ptr<LogFileBound> bound_;
};

}  // namespace tv::logger
