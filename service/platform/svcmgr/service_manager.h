// What the service's command line needs of the system's service manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kit/error.h"
#include "kit/json.h"

namespace tv::platform {

// One recovery action taken when the service fails.
struct RecoveryAction {
  std::string type;   // "restart", "run" or "reboot"
  std::string delay;  // wait before the action, e.g. "30s"

  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("type", &RecoveryAction::type),
                           json::Field("delay", &RecoveryAction::delay));
  }
  bool operator==(const RecoveryAction&) const = default;
};

struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string description;
  std::string start_type = "automatic";  // "automatic", "manual" or "disabled"
  std::string service_type = "own process";
  bool interactive = false;
  bool delayed_auto_start = false;
  int error_control = 0;
  std::string account;  // empty: the system account
  std::vector<std::string> dependencies;
  // The executable's command line: its full path, quoted when it holds blanks.
  std::string executable;
  // Passed to the executable when the service starts, after its path.
  std::vector<std::string> arguments;
  std::vector<RecoveryAction> recovery_actions;
  int64_t recovery_reset_seconds = 0;
  // Environment the service is started with (the stand-in's own addition).
  std::map<std::string, std::string> environment;

  static constexpr auto JsonFields() {
    using C = ServiceConfig;
    return std::make_tuple(
        json::Field("name", &C::name), json::Field("displayName", &C::display_name),
        json::Field("description", &C::description), json::Field("startType", &C::start_type),
        json::Field("serviceType", &C::service_type), json::Field("interactive", &C::interactive),
        json::Field("delayedAutoStart", &C::delayed_auto_start),
        json::Field("errorControl", &C::error_control), json::Field("account", &C::account),
        json::Field("dependencies", &C::dependencies), json::Field("executable", &C::executable),
        json::Field("arguments", &C::arguments),
        json::Field("recoveryActions", &C::recovery_actions),
        json::Field("recoveryResetSeconds", &C::recovery_reset_seconds),
        json::Field("environment", &C::environment));
  }
};

struct EventLogSource {
  std::string name;
  std::string log = "Application";
  std::string message_file;
  std::vector<std::string> event_types;  // "error", "warning", "information"

  static constexpr auto JsonFields() {
    using C = EventLogSource;
    return std::make_tuple(json::Field("name", &C::name), json::Field("log", &C::log),
                           json::Field("messageFile", &C::message_file),
                           json::Field("eventTypes", &C::event_types));
  }
};

// The state numbers of the system's service manager.
enum class ServiceState : int {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// Fixed errors, searchable with Is.
const Error&
ErrServiceDoesNotExist();         // "The specified service does not exist as an installed service."
const Error& ErrServiceExists();  // "The specified service already exists."
const Error& ErrServiceAlreadyRunning();  // "An instance of the service is already running."
const Error& ErrServiceNotActive();       // "The service has not been started."
const Error& ErrEventLogSourceExists();   // "<name> registry key already exists"

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual Error CreateService(const ServiceConfig& config) = 0;
  virtual Error DeleteService(const std::string& name) = 0;
  // The installed definition; ErrServiceDoesNotExist when there is none.
  virtual Result<ServiceConfig> OpenService(const std::string& name) = 0;
  virtual Error SetRecoveryActions(const std::string& name,
                                   const std::vector<RecoveryAction>& actions,
                                   int64_t reset_seconds) = 0;
  // Starts the service's executable with its recorded arguments, detached from the caller.
  virtual Error StartService(const std::string& name) = 0;
  // Sends the stop control and returns at once.
  virtual Error ControlStop(const std::string& name) = 0;
  virtual Result<ServiceState> QueryState(const std::string& name) = 0;
  // The names of the installed services, sorted.
  virtual Result<std::vector<std::string>> ListServices() { return std::vector<std::string>{}; }
  // An existing source fails with ErrEventLogSourceExists.
  virtual Error SetupEventLogSource(const EventLogSource& source) = 0;
  virtual Error RemoveEventLogSource(const std::string& name) = 0;
};

// The state folder of the stand-in: TIVORAN_SERVICE_STATE, else /var/lib/tivoran-desktop/services.
std::string ServiceStateFolder();

// The file-backed stand-in over `state_folder` (created on first write).
std::unique_ptr<ServiceManager> NewFileServiceManager(std::string state_folder);

// Splits a command line of the definition into the executable's path: a leading quoted part is
// taken without its quotes.
std::string ExecutablePath(const std::string& command_line);

}  // namespace tv::platform
