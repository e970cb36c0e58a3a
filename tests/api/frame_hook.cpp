/*
 * Turns lines written to a FIFO into messages for the WebSocket hub. The constructor makes and
 * opens the FIFO and, once its checks pass, starts a thread in Run, which cuts the bytes into
 * lines and hands them on. The destructor wakes that thread through an eventfd polled beside the
 * FIFO, and joins it before closing either descriptor.
 */
#include "frame_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/api/websocket.h"
#include "daemon/logger/log.h"
#include "kit/json.h"

namespace tv::api {

FrameHook::FrameHook(std::string path, std::shared_ptr<WebSocketHub> hub)
    : path_(std::move(path)), hub_(std::move(hub)) {
  // A path that already exists is accepted here; the fstat check below decides whether it can be
  // used.
  if (mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST) {
    logger::Warningf("frame hook: cannot make %s: %s", path_, std::strerror(errno));
    return;
  }
  // Opened for reading and writing, so the FIFO never reports an end when a writer leaves.
  fifo_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (fifo_ < 0 || wake_ < 0) {
    logger::Warningf("frame hook: cannot open %s: %s", path_, std::strerror(errno));
    return;
  }
  // Only a FIFO of our own: another file left at the path is not read.
  struct stat st {};
  if (fstat(fifo_, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
    logger::Warningf("frame hook: %s is not a FIFO of this user", path_);
    close(fifo_);
    // Keeps the destructor from closing the same descriptor twice.
    fifo_ = -1;
    return;
  }
  logger::Infof("frame hook reading %s", path_);
  // Started last, so Run finds both descriptors open, and after an early return the destructor has
  // no thread to join.
  reader_ = std::thread([this] { Run(); });
}

FrameHook::~FrameHook() {
  if (reader_.joinable()) {
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof(one));
    reader_.join();
  }
  if (fifo_ >= 0) close(fifo_);
  if (wake_ >= 0) close(wake_);
  unlink(path_.c_str());
}

void FrameHook::Run() {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{fifo_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the FIFO, so a stop wins over unread lines.
    if (fds[1].revents) return;
    char buf[4096];
    ssize_t n = read(fifo_, buf, sizeof(buf));
    if (n <= 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    // One read may hold several lines or part of one: after "a {}\nb", "a {}" is handled and "b"
    // waits for more bytes.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      size_t blank = line.find(' ');
      std::string type = line.substr(0, blank);
      std::string payload = blank == std::string::npos ? "" : line.substr(blank + 1);
      auto parsed = json::Parse(payload);
      if (type.empty() || !parsed.ok()) {
        logger::Warning("frame hook: a line is not \"<type> <payload JSON>\"");
        continue;
      }
      hub_->SendMessage(type, *parsed);
    }
  }
}

}  // namespace tv::api
