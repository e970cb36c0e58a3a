/*
 * Registers the wireless network queries as Async commands whose blocking bodies run on a
 * BlockingPool. runBlocking takes a body to the pool and passes its answer, or an error in its
 * place, on to the reply. The commands are all built on one WlanSystem, and the connected-signal
 * command chains a second task when its first finds nothing.
 */
#include "commands/wlan_commands.h"

#include <exception>
#include <optional>

#include "wlan/queries.h"

namespace tivoran::shell {

// Once the task is called, `then` is called once on each path: cancelled, thrown or finished. It
// runs outside the try block, so an exception of its own is not turned into a second answer.
void runBlocking(BlockingPool& pool, std::function<Answer()> body,
                 std::function<void(Answer)> then) {
  pool.spawn([body = std::move(body), then = std::move(then)](bool run) {
    if (!run) {
      then(Answer::error("Task join error: the blocking task was cancelled"));
      return;
    }
    std::optional<Answer> answer;
    try {
      answer = body();
    } catch (const std::exception& e) {
      answer = Answer::error(std::string("Task join error: the blocking task failed: ") + e.what());
    } catch (...) {
      answer = Answer::error("Task join error: the blocking task failed");
    }
    then(std::move(*answer));
  });
}

void installWlanCommands(Dispatcher& d, std::shared_ptr<platform::WlanApi> api,
                         std::shared_ptr<BlockingPool> pool,
                         std::function<void(const std::string&)> print, wlan::Sleep sleep) {
  // The pool's own threads reach it by plain pointer: it outlives every thread it runs.
  BlockingPool* inPool = pool.get();
  // An empty `sleep` falls back to the pool's own sleepFor.
  if (!sleep) sleep = [inPool](std::chrono::milliseconds d) { return inPool->sleepFor(d); };
  // The slot has to be made before `api` is moved into the system below, since it dereferences
  // that pointer.
  auto slot = std::make_shared<wlan::WlanHandleSlot>(*api);
  const wlan::WlanSystem system{std::move(api), std::move(slot), std::move(sleep),
                                std::move(print)};
  // Builds a command without arguments around a query; each task carries its own copy of `system`.
  auto blocking = [system, pool](Answer (*body)(const wlan::WlanSystem&)) {
    return Command{Mode::Async, {}, [system, pool, body](const Invocation&, Reply reply) {
                     runBlocking(
                         *pool, [system, body] { return body(system); }, std::move(reply));
                   }};
  };
  d.add("has_wlan_interface", blocking(wlan::hasWlanInterfaceBlocking));
  d.add("get_windows_networks", blocking(wlan::scanWlanNetworksBlocking));
  d.add("get_windows_networks_signal", blocking(wlan::networksWithSignalBlocking));
  // The live signal from the shared handle; only when that gives nothing, a fresh scan.
  d.add("get_windows_connected_signal",
        Command{Mode::Async, {}, [system, pool, inPool](const Invocation&, Reply reply) {
                  runBlocking(
                      *pool, [system] { return wlan::queryConnectedSignalBlocking(system); },
                      [system, inPool, reply = std::move(reply)](Answer first) mutable {
                        // The reply is used on one path only: either it is called here with the
                        // first answer, or it is moved into the second task.
                        if (wlan::connectedSignalFound(first)) {
                          reply(std::move(first));
                          return;
                        }
                        runBlocking(
                            *inPool, [system] { return wlan::connectivitySignalBlocking(system); },
                            std::move(reply));
                      });
                }});
}

}  // namespace tivoran::shell
