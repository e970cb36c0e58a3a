/*
 * Registers the window commands, each of which turns into one call on the WindowHost. Commands
 * that only succeed or fail share onLabel, while the list and the visibility query have handlers
 * of their own because they reply with a value. The handlers refer to the host without owning it,
 * so it must outlive them.
 */
#include "commands/window_commands.h"

#include <functional>

namespace tivoran::shell {

namespace {

using Operation = std::function<bool(WindowHost&, const std::string&)>;

// Wraps a host operation that returns false for an unknown label: false becomes the not-found
// error, true becomes null. The `extra` arguments are declared after "label" for the dispatcher,
// but op never receives them.
Command onLabel(WindowHost& host, Operation op, std::vector<ArgSpec> extra = {}) {
  std::vector<ArgSpec> args = {{"label", ArgType::Text}};
  args.insert(args.end(), extra.begin(), extra.end());
  return Command{Mode::Sync, std::move(args),
                 [&host, op = std::move(op)](const Invocation& inv, Reply reply) {
                   if (!op(host, inv.args.at("label").get<std::string>())) {
                     reply(Answer::error(kWindowNotFound));
                     return;
                   }
                   reply(Answer::result(nullptr));
                 }};
}

}  // namespace

void installWindowCommands(Dispatcher& d, WindowHost& host) {
  WindowHost* h = &host;
  d.add("plugin:window|get_all_windows",
        Command{Mode::Sync, {}, [h](const Invocation&, Reply reply) {
                  reply(Answer::result(Json(h->labels())));
                }});
  d.add("plugin:window|is_visible",
        Command{Mode::Sync, {{"label", ArgType::Text}}, [h](const Invocation& inv, Reply reply) {
                  bool visible = false;
                  // `visible` means something only when the call returns true, so the error path
                  // leaves before using it.
                  if (!h->isVisible(inv.args.at("label").get<std::string>(), visible)) {
                    reply(Answer::error(kWindowNotFound));
                    return;
                  }
                  reply(Answer::result(visible));
                }});
  // The kind of attention ("informational" or "critical") changes nothing on this desktop.
  d.add("plugin:window|request_user_attention",
        onLabel(host, &WindowHost::requestAttention, {{"value", ArgType::Any}}));
  d.add("plugin:window|unminimize", onLabel(host, &WindowHost::unminimize));
  d.add("plugin:window|show", onLabel(host, &WindowHost::show));
  d.add("plugin:window|set_focus", onLabel(host, &WindowHost::setFocus));
  d.add("plugin:window|start_dragging", onLabel(host, &WindowHost::startDragging));
}

}  // namespace tivoran::shell
