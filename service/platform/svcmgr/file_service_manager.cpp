// The file-backed stand-in for the system's service manager (see README.md).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kit/env.h"
#include "kit/files.h"
#include "kit/format.h"
#include "platform/svcmgr/service_manager.h"

// A null-terminated array of KEY=value strings, filtered by CallerEnvironment.
extern char** environ;

namespace tv::platform {

// Like the other errors below, built on the first call, so it can be used during static
// initialisation whatever the order of the source files.
const Error& ErrServiceDoesNotExist() {
  static const Error e = NewError("The specified service does not exist as an installed service.");
  return e;
}
const Error& ErrServiceExists() {
  static const Error e = NewError("The specified service already exists.");
  return e;
}
const Error& ErrServiceAlreadyRunning() {
  static const Error e = NewError("An instance of the service is already running.");
  return e;
}
const Error& ErrServiceNotActive() {
  static const Error e = NewError("The service has not been started.");
  return e;
}
const Error& ErrEventLogSourceExists() {
  static const Error e = NewError("registry key already exists");
  return e;
}

std::string ServiceStateFolder() {
  return GetEnvOr("TIVORAN_SERVICE_STATE", "/var/lib/tivoran-desktop/services");
}

// A leading quote ends the path at the next quote: "/opt/a b/svc" -x gives /opt/a b/svc and the
// rest is dropped. With no quote pair the whole text is the path, blanks included.
std::string ExecutablePath(const std::string& command_line) {
  if (command_line.size() >= 2 && command_line.front() == '"') {
    size_t close = command_line.find('"', 1);
    if (close != std::string::npos) return command_line.substr(1, close - 1);
  }
  return command_line;
}

namespace {

// The definition with what the stand-in knows of the running service.
struct Record {
  ServiceConfig config;
  // 0 until the first start; ProcessInfo rejects it, so a new record counts as stopped.
  int64_t pid = 0;
  int64_t start_time =
      0;  // clock ticks after boot, from /proc/<pid>/stat: guards against pid reuse
  // Tells stop-pending from running while the process lives; the next start clears it.
  bool stop_sent = false;

  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("config", &Record::config), json::Field("pid", &Record::pid),
                           json::Field("startTime", &Record::start_time),
                           json::Field("stopSent", &Record::stop_sent));
  }
};

// Process state letter and start time of a live process; false when there is none.
bool ProcessInfo(int64_t pid, char* state, int64_t* start_time) {
  if (pid <= 0) return false;
  auto read = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return false;
  const std::string& text = *read;
  // "pid (comm) S ppid ..." — the name may hold blanks and parentheses; fields follow the last ')'.
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return false;
  std::istringstream fields(text.substr(paren + 1));
  std::string f;
  // The counter follows the field numbers of the stat file: the first word after the parenthesis
  // is field 3, the state, and field 22 is the start time. A shorter text gives false.
  for (int i = 3; i <= 22 && fields >> f; ++i) {
    if (i == 3) *state = f.empty() ? '?' : f[0];
    if (i == 22) {
      *start_time = std::strtoll(f.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

bool Alive(const Record& r) {
  char state = 0;
  int64_t start = 0;
  if (!ProcessInfo(r.pid, &state, &start)) return false;
  // A zombie has ended but keeps its pid until it is reaped, so it counts as dead. If the record
  // says pid 500 started at 9000 and pid 500 now shows 12000, it is another process and must not
  // be signalled.
  return state != 'Z' && state != 'X' && start == r.start_time;
}

// The name becomes a file name in the state folder. Refusing '/' keeps it inside that folder, and
// refusing a leading '.' keeps it apart from hidden files.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 256 || name[0] == '.') return false;
  for (char c : name)
    // '$' joins a tunnel service's prefix and its tunnel name.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
          c == '$'))
      return false;
  return true;
}

Error MakeFolder(const std::string& path) {
  // Each missing level in turn.
  for (size_t i = 1; i <= path.size(); ++i) {
    // For "/var/lib" the cuts fall at i = 4 and i = 8, giving "/var" and then "/var/lib".
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    // EEXIST is also the answer when another process makes the folder at the same moment, which
    // can happen as WithLock calls this before it holds the lock.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return ErrnoError("mkdir " + part, errno);
  }
  return {};
}

// What a started service inherits from the installing process.
std::map<std::string, std::string> CallerEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string key = kv.substr(0, eq);
    // The split is at the first '=', so a value may contain more of them: TIVORAN_X=a=b keeps a=b.
    if (key == "PATH" || key == "BASE" || key.starts_with("TIVORAN_")) env[key] = kv.substr(eq + 1);
  }
  if (!env.count("PATH"))
    env["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  return env;
}

// Starts `path` with `arguments` in a session of its own, as a grandchild so that it is
// nobody's child here. Returns its pid.
Result<int64_t> Launch(const std::string& path, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment) {
  // Everything the children use is prepared before fork: after it only system calls follow.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : environment) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of env_text, which must not grow or go away before exec;
  // the same holds for words and argv.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int pipefd[2];
  // Close-on-exec is the success signal: a successful exec closes the service's write end without
  // sending a message.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return ErrnoError("pipe", errno);
  // Above the standard streams, which the service's are made from.
  for (int& fd : pipefd) {
    // If the caller runs with a standard stream closed, the pipe may get a number from 0 to 2, and
    // the dup2 calls below would overwrite it.
    if (fd > 2) continue;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
  }
  if (pipefd[0] < 0 || pipefd[1] < 0) {
    int err = errno;
    for (int fd : pipefd)
      if (fd >= 0) close(fd);
    return ErrnoError("pipe", err);
  }
  // Messages up the pipe: {'P', pid} from the middle child, {'E', errno} when exec fails.
  struct Msg {
    // Both ends are the same program, so the raw struct can be sent. It is far smaller than
    // PIPE_BUF, so the two writers' messages cannot mix.
    char kind;
    int64_t value;
  };
  pid_t middle = fork();
  if (middle < 0) {
    int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    return ErrnoError("fork", err);
  }
  if (middle == 0) {
    // The service joins this new session without leading it, so it cannot acquire a controlling
    // terminal by opening one.
    setsid();
    pid_t service = fork();
    if (service == 0) {
      // A blocked signal mask and ignored signals survive exec; without this reset the service
      // could start deaf to the SIGTERM that ControlStop sends.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaction(s, &dfl, nullptr);
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // When the streams were closed, open may itself return 0 to 2, and closing that would take
        // a stream away again.
        if (null > 2) close(null);
      }
      // Nothing else of the caller's reaches the service; the pipe stays open until exec.
      syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
      if (chdir("/") != 0) {
        // The service does not depend on its working folder.
      }
      execve(argv[0], argv.data(), envp.data());
      // Reached only when execve failed, as success does not return.
      Msg m{'E', errno};
      (void)!write(pipefd[1], &m, sizeof m);
      // Unlike exit, _exit runs no exit handlers and does not flush stdio buffers copied from the
      // caller.
      _exit(127);
    }
    Msg m{service < 0 ? 'E' : 'P', service < 0 ? errno : service};
    (void)!write(pipefd[1], &m, sizeof m);
    // With its parent gone the service is adopted and reaped elsewhere, so the caller never has to
    // wait for it.
    _exit(0);
  }
  // While the caller held a write end itself, the read loop below would never see the end of the
  // pipe.
  close(pipefd[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int64_t pid = 0;
  Error failure;
  Msg m{};
  // Reads until every write end is closed, which means the middle child has exited and the service
  // has either exec'd or died.
  for (;;) {
    ssize_t n = read(pipefd[0], &m, sizeof m);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof m)) break;
    if (m.kind == 'P')
      pid = m.value;
    else
      failure = ErrnoError("fork/exec " + path, int(m.value));
  }
  close(pipefd[0]);
  // Checked before the pid because a failed exec sends both: {'P', 812} and {'E', ENOENT} may
  // arrive in either order, and the error must win.
  if (failure) return failure;
  if (pid <= 0) return NewError("fork/exec " + path + ": the service process was not created");
  return pid;
}

// Keeps one JSON record per service and nothing in memory but the folder name, so separate objects
// and processes see the same services. Changes are made under the folder's lock, and whether a
// service runs is worked out from /proc at each question rather than stored.
class FileServiceManager : public ServiceManager {
 public:
  explicit FileServiceManager(std::string folder) : folder_(std::move(folder)) {}

  Error CreateService(const ServiceConfig& config) override {
    return Locked(config.name, [&](const std::string& path) -> Error {
      // Check and save share one lock, so of two processes creating the same name only one
      // succeeds.
      if (access(path.c_str(), F_OK) == 0) return ErrServiceExists();
      Record r;
      r.config = config;
      // Captured at creation, so a later start from a different shell gives the service the same
      // environment.
      if (r.config.environment.empty()) r.config.environment = CallerEnvironment();
      return Save(path, r);
    });
  }

  // Removes the record only. A running process gets no signal, and its pid is lost with the
  // record, so stop the service first.
  Error DeleteService(const std::string& name) override {
    return Locked(name, [&](const std::string& path) -> Error {
      if (unlink(path.c_str()) != 0)
        return errno == ENOENT ? ErrServiceDoesNotExist() : ErrnoError("remove " + path, errno);
      return {};
    });
  }

  Result<ServiceConfig> OpenService(const std::string& name) override {
    Record r;
    if (Error e = Locked(name, [&](const std::string& path) { return Load(path, r); })) return e;
    return r.config;
  }

  Error SetRecoveryActions(const std::string& name, const std::vector<RecoveryAction>& actions,
                           int64_t reset_seconds) override {
    return Update(name, [&](Record& r) -> Error {
      r.config.recovery_actions = actions;
      r.config.recovery_reset_seconds = reset_seconds;
      return {};
    });
  }

  Error StartService(const std::string& name) override {
    return Update(name, [&](Record& r) -> Error {
      // The lock is held from this check until the new pid is saved, so two starters cannot both
      // launch.
      if (Alive(r)) return ErrServiceAlreadyRunning();
      auto pid =
          Launch(ExecutablePath(r.config.executable), r.config.arguments, r.config.environment);
      if (!pid) return pid.error();
      char state = 0;
      int64_t start = 0;
      r.pid = *pid;
      // A process already gone from /proc gets -1, which matches no real start time, so the
      // service reads as stopped.
      r.start_time = ProcessInfo(*pid, &state, &start) ? start : -1;
      r.stop_sent = false;
      return {};
    });
  }

  Error ControlStop(const std::string& name) override {
    return Update(name, [&](Record& r) -> Error {
      if (!Alive(r)) return ErrServiceNotActive();
      if (kill(pid_t(r.pid), SIGTERM) != 0) return ErrnoError("kill", errno);
      // Returns without waiting for the process to end; QueryState reports stop-pending until it
      // has.
      r.stop_sent = true;
      return {};
    });
  }

  Result<ServiceState> QueryState(const std::string& name) override {
    Record r;
    if (Error e = Locked(name, [&](const std::string& path) { return Load(path, r); })) return e;
    // Liveness comes first: stop_sent stays true in the record after the process has ended.
    if (!Alive(r)) return ServiceState::kStopped;
    return r.stop_sent ? ServiceState::kStopPending : ServiceState::kRunning;
  }

  Result<std::vector<std::string>> ListServices() override {
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    if (!dir) {
      // The folder is made by the first locked call, so a missing one means no services yet.
      if (errno == ENOENT) return names;
      return ErrnoError("open " + folder_, errno);
    }
    while (dirent* d = readdir(dir)) {
      std::string file = d->d_name;
      // The length test drops a bare ".json", which would leave an empty name.
      if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".json") != 0) continue;
      std::string name = file.substr(0, file.size() - 5);
      if (ValidName(name)) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  Error SetupEventLogSource(const EventLogSource& source) override {
    if (!ValidName(source.name)) return Errorf("invalid event-log source name %q", source.name);
    return WithLock([&]() -> Error {
      // A folder of its own lets a source share a service's name and keeps sources out of
      // ListServices.
      std::string folder = folder_ + "/eventlog";
      if (Error e = MakeFolder(folder)) return e;
      std::string path = folder + "/" + source.name + ".json";
      if (access(path.c_str(), F_OK) == 0)
        return Wrap(ErrEventLogSourceExists(), source.name + " registry key already exists");
      return WriteFileAtomic(path, json::EncodeIndent(source) + "\n", 0644);
    });
  }

  Error RemoveEventLogSource(const std::string& name) override {
    if (!ValidName(name)) return Errorf("invalid event-log source name %q", name);
    return WithLock([&]() -> Error {
      std::string path = folder_ + "/eventlog/" + name + ".json";
      if (unlink(path.c_str()) != 0) return ErrnoError("remove " + path, errno);
      return {};
    });
  }

 private:
  // Runs `fn` holding the folder's lock, which serialises every process using the folder.
  template <class F>
  Error WithLock(F&& fn) {
    if (Error e = MakeFolder(folder_)) return e;
    std::string lock = folder_ + "/.lock";
    // A flock belongs to the open file, which forked children share. Without O_CLOEXEC a service
    // launched under the lock would hold it for as long as it runs.
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return ErrnoError("open " + lock, errno);
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // `fn` must not call WithLock again: a second open of the lock file conflicts with the first
    // even within one process, and would wait forever.
    Error e = fn();
    // Closing releases the lock. The file stays, since removing it could leave two processes
    // holding locks on different files of the same name.
    close(fd);
    return e;
  }

  template <class F>
  Error Locked(const std::string& name, F&& fn) {
    if (!ValidName(name)) return Errorf("invalid service name %q", name);
    return WithLock([&] { return fn(folder_ + "/" + name + ".json"); });
  }

  template <class F>
  Error Update(const std::string& name, F&& fn) {
    return Locked(name, [&](const std::string& path) -> Error {
      Record r;
      if (Error e = Load(path, r)) return e;
      // An error from `fn` skips the save, so the record on disk keeps its previous content.
      if (Error e = fn(r)) return e;
      return Save(path, r);
    });
  }

  static Error Load(const std::string& path, Record& r) {
    if (access(path.c_str(), F_OK) != 0) return ErrServiceDoesNotExist();
    auto text = ReadFile(path);
    if (!text) return text.error();
    if (Error e = json::Decode(*text, r)) return Wrap(e, "service record " + path);
    return {};
  }

  static Error Save(const std::string& path, const Record& r) {
    return WriteFileAtomic(path, json::EncodeIndent(r) + "\n", 0644);
  }

  // Holds <name>.json for each service, eventlog/ for the sources and .lock.
  std::string folder_;
};

}  // namespace

// Touches no file; the folder is created by the first call that takes the lock.
std::unique_ptr<ServiceManager> NewFileServiceManager(std::string state_folder) {
  return std::make_unique<FileServiceManager>(std::move(state_folder));
}

}  // namespace tv::platform
