// Builds the compiled application context on a thread of its own with an 8 MiB stack.
#pragma once

#include <functional>

namespace tivoran::shell {

// Runs `create` on a new thread with an 8 MiB stack and waits for it. When the thread
// cannot be created, or `create` throws, writes one line to standard error and ends the
// process with exit code 101.
void runOnContextThread(const std::function<void()>& create);

}  // namespace tivoran::shell
