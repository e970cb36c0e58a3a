// daemon_handshake: reads the service token from the service's token socket (the stand-in
// of its named pipe) at every invocation. Nothing is kept between invocations.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "platform/environment.h"
#include "text/utf8.h"

namespace tivoran::shell {

inline constexpr std::string_view kDefaultAuthSocket = "/run/tivoran-desktop/auth.sock";

// TIVORAN_AUTH_SOCKET when it is set, not empty and valid UTF-8; else the default.
std::string authSocketPath(const platform::Getenv& getenv);

// One open and read of the socket.
struct TokenRead {
  enum Kind { kOk, kOpenFailed, kReadFailed } kind = kOk;
  std::string text;  // the trimmed token, or the description of the failure
};
TokenRead readTokenOnce(const std::string& path);

// Runs `task` on a worker after `delay`; the thread is free while it waits.
using Delay = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

// The command's body: at most three opens, 600 ms and 900 ms apart; answers the token or
// "failed to open daemon auth pipe: ..." / "failed to read daemon token: ...".
void daemonHandshake(const platform::Getenv& getenv, const Delay& delay, Reply reply);

// Helper of the token text, exposed for its tests.
std::string trimUnicodeSpace(std::string_view s);  // every White_Space character, both ends

}  // namespace tivoran::shell
