// Linux stand-in for the service's token pipe: a Unix stream socket in a folder that only
// the service may write, whose clients are told apart by their peer credentials.
//
//   auto user = tv::platform::ConsoleUser();            // uid at the console, or an error
//   auto l = tv::platform::PipeListener::Create(path);  // first server of the path only
//   while (auto c = l.value()->Accept()) { ... c->uid ... }
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "kit/error.h"

namespace tv::platform {

// Where the console user is read from. `seat_file` holds ACTIVE_UID=<uid> while a user is
// logged on at the physical console; `fallback_uid` is the setting for machines without a
// seat (the lab, CI): a decimal uid, or empty.
struct ConsoleUserSource {
  std::string seat_file = "/run/systemd/seats/seat0";
  std::string fallback_uid;
};

// The source named by the environment: TIVORAN_SEAT_FILE (the seat file; default above) and
// TIVORAN_CONSOLE_UID (used when the seat file cannot be read).
ConsoleUserSource ConsoleUserSourceFromEnv();

// The uid of the console user, or the error "no active console session".
Result<uid_t> ConsoleUser(const ConsoleUserSource& source);

// One accepted client: its socket (closed by the destructor) and the uid the kernel vouches for.
class PipeClient {
 public:
  PipeClient(int fd, uid_t uid) : fd_(fd), uid_(uid) {}
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  uid_t uid() const { return uid_; }
  // Writes all of `data` within a short time limit.
  Error WriteAll(std::string_view data);

 private:
  int fd_;
  uid_t uid_;
};

class PipeListener {
 public:
  // Listens on `path`. The folder is created owner-writable only (0711: others may reach the
  // socket by name but neither list nor add files) when missing; an existing folder must be
  // owned by this process's user and writable by nobody else. A live server at the path is an
  // error (this process must not serve the name first); a stale socket file is replaced; any
  // other file at the path is an error. The socket itself is open to every local user: the
  // server checks each client's uid (PipeClient::uid).
  static Result<std::unique_ptr<PipeListener>> Create(const std::string& path);
  ~PipeListener();
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // Blocks until a client connects. After Close the result is an error.
  Result<std::unique_ptr<PipeClient>> Accept();
  // Ends a blocked Accept and every later one; the socket file is removed. Safe from any thread.
  void Close();
  bool closed() const { return closed_.load(); }

 private:
  PipeListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  std::atomic<bool> closed_{false};
};

}  // namespace tv::platform
