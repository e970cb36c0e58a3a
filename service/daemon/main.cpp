// The service program. Runs in the foreground until SIGINT or SIGTERM.
#include <signal.h>

#include "daemon/logger/log.h"
#include "daemon/logger/tivoran_logger.h"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto log = tv::logger::TivoranLogger::Create(true);
  tv::logger::Info("Starting service...");
  int sig = 0;
  sigwait(&set, &sig);
  tv::logger::Info("Service stopped");
  log->CloseLogFile();
  return 0;
}
