// Events between the windows: a page listens on an event name through a channel of its
// own; an emit reaches every listener of that name in every window (emit) or in one
// window (emit_to). The shell emits through the same hub.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace tivoran::shell {

// Sends one message to a page's channel in the named window.
using Deliver =
    std::function<void(const std::string& window, int64_t channel, const Json& message)>;

class EventHub {
 public:
  explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

  // The id that unlisten takes.
  int64_t listen(const std::string& window, const std::string& event, int64_t channel);
  void unlisten(const std::string& window, const std::string& event, int64_t id);

  // Every listener of `event`; each receives {"event", "id", "payload"}.
  void emitAll(const std::string& event, const Json& payload);
  // The listeners of `event` in window `target` only.
  void emitTo(const std::string& target, const std::string& event, const Json& payload);

  // Whether a page of `window` listens for `event`.
  bool hasListener(const std::string& window, const std::string& event);

  // The window's page went away (reload or close): its listeners go with it.
  void dropWindow(const std::string& window);

 private:
  struct Listener {
    std::string window;
    std::string event;
    int64_t channel;
  };
  void send(const std::string* target, const std::string& event, const Json& payload);

  Deliver deliver_;
  std::mutex mu_;
  int64_t nextId_ = 1;
  std::map<int64_t, Listener> listeners_;
};

// Letters, digits, "-", "/", ":" and "_"; not empty.
bool validEventName(std::string_view name);

// The bodies of "plugin:event|listen", "unlisten", "emit" and "emit_to".
void installEventPlugin(Dispatcher& dispatcher, EventHub& hub);

}  // namespace tivoran::shell
