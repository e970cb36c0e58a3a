#include "plugins/event_hub.h"

#include <vector>

namespace tivoran::shell {

bool validEventName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

int64_t EventHub::listen(const std::string& window, const std::string& event, int64_t channel) {
  std::lock_guard lock(mu_);
  int64_t id = nextId_++;
  listeners_.emplace(id, Listener{window, event, channel});
  return id;
}

void EventHub::unlisten(const std::string& window, const std::string& event, int64_t id) {
  std::lock_guard lock(mu_);
  auto it = listeners_.find(id);
  // A page can only drop its own listeners.
  if (it != listeners_.end() && it->second.window == window && it->second.event == event) {
    listeners_.erase(it);
  }
}

void EventHub::emitAll(const std::string& event, const Json& payload) {
  send(nullptr, event, payload);
}

void EventHub::emitTo(const std::string& target, const std::string& event, const Json& payload) {
  send(&target, event, payload);
}

void EventHub::send(const std::string* target, const std::string& event, const Json& payload) {
  std::vector<std::pair<int64_t, Listener>> to;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, l] : listeners_) {
      if (l.event == event && (target == nullptr || l.window == *target)) to.emplace_back(id, l);
    }
  }
  // Delivered outside the lock: a listener's page may listen or emit in turn.
  for (const auto& [id, l] : to) {
    deliver_(l.window, l.channel, Json{{"event", event}, {"id", id}, {"payload", payload}});
  }
}

bool EventHub::hasListener(const std::string& window, const std::string& event) {
  std::lock_guard lock(mu_);
  for (const auto& [id, l] : listeners_) {
    if (l.window == window && l.event == event) return true;
  }
  return false;
}

void EventHub::dropWindow(const std::string& window) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [&](const auto& kv) { return kv.second.window == window; });
}

namespace {

// The event name of an invocation, or the error answered.
bool eventName(const Invocation& inv, std::string& name, Reply& reply) {
  name = inv.args.at("event").get<std::string>();
  if (validEventName(name)) return true;
  reply(Answer::error("invalid args `event` for command `" + inv.command +
                      "`: Event name must include only alphanumeric characters, `-`, `/`, `:` "
                      "and `_`."));
  return false;
}

}  // namespace

void installEventPlugin(Dispatcher& d, EventHub& hub) {
  EventHub* h = &hub;
  d.add("plugin:event|listen",
        Command{Mode::Sync,
                {{"event", ArgType::Text}, {"handler", ArgType::Integer}},
                [h](const Invocation& inv, Reply reply) {
                  std::string event;
                  if (!eventName(inv, event, reply)) return;
                  reply(Answer::result(
                      h->listen(inv.window, event, inv.args.at("handler").get<int64_t>())));
                }});
  d.add("plugin:event|unlisten", Command{Mode::Sync,
                                         {{"event", ArgType::Text}, {"eventId", ArgType::Integer}},
                                         [h](const Invocation& inv, Reply reply) {
                                           std::string event;
                                           if (!eventName(inv, event, reply)) return;
                                           h->unlisten(inv.window, event,
                                                       inv.args.at("eventId").get<int64_t>());
                                           reply(Answer::result(nullptr));
                                         }});
  d.add("plugin:event|emit", Command{Mode::Sync,
                                     {{"event", ArgType::Text}, {"payload", ArgType::Any}},
                                     [h](const Invocation& inv, Reply reply) {
                                       std::string event;
                                       if (!eventName(inv, event, reply)) return;
                                       reply(Answer::result(nullptr));
                                       h->emitAll(event, inv.args.value("payload", Json()));
                                     }});
  d.add("plugin:event|emit_to",
        Command{Mode::Sync,
                {{"target", ArgType::Any}, {"event", ArgType::Text}, {"payload", ArgType::Any}},
                [h](const Invocation& inv, Reply reply) {
                  std::string event;
                  if (!eventName(inv, event, reply)) return;
                  // The target is a window label, or a record naming one.
                  const Json target = inv.args.value("target", Json());
                  std::string label;
                  if (target.is_string()) {
                    label = target.get<std::string>();
                  } else if (target.is_object() && target.contains("label") &&
                             target["label"].is_string()) {
                    label = target["label"].get<std::string>();
                  } else {
                    reply(Answer::error("invalid args `target` for command `" + inv.command +
                                        "`: expected a window label"));
                    return;
                  }
                  reply(Answer::result(nullptr));
                  h->emitTo(label, event, inv.args.value("payload", Json()));
                }});
}

}  // namespace tivoran::shell
