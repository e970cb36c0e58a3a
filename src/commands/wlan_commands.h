// The four Wi-Fi commands: has_wlan_interface, get_windows_networks,
// get_windows_networks_signal and get_windows_connected_signal. Each is started as a task and
// runs its blocking body on the blocking pool; a body that ends by an exception, or that the
// pool drops when the shell stops, answers "Task join error: ...".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "platform/wlan_api.h"
#include "shell/blocking_pool.h"
#include "wlan/access.h"

namespace tivoran::shell {

// `print` writes one line to the shell's standard output; `sleep` is the scan's wait (empty:
// the pool's, which the pool's shutdown cuts short). The commands keep the pool alive; its owner
// shuts it down before letting it go.
void installWlanCommands(Dispatcher& dispatcher, std::shared_ptr<platform::WlanApi> api,
                         std::shared_ptr<BlockingPool> pool,
                         std::function<void(const std::string&)> print, wlan::Sleep sleep = {});

// Runs `body` on `pool` and hands its answer to `then`, or the join error text when the body
// throws or the pool stops before running it.
void runBlocking(BlockingPool& pool, std::function<Answer()> body,
                 std::function<void(Answer)> then);

}  // namespace tivoran::shell
