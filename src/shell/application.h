// Start-up of the desktop shell: plugins in their order, shared state, the compiled
// context, the main window on the persistent profile, then the event loop.
#pragma once

namespace tivoran::shell {

// Returns the process exit code: 0 after app_exit, 101 when the context or the
// application cannot be built.
int runApplication(int argc, char** argv);

}  // namespace tivoran::shell
