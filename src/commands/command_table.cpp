#include "commands/command_table.h"

#include <ostream>

#include "commands/open_url.h"

namespace tivoran::shell {

std::string notAvailable(const std::string& command) {
  return "command " + command + " is not available in this build";
}

void installCommands(Dispatcher& d, const CommandContext& ctx) {
  auto pending = [](Mode mode, std::vector<ArgSpec> args) {
    return Command{mode, std::move(args), [](const Invocation& inv, Reply reply) {
                     reply(Answer::error(notAvailable(inv.command)));
                   }};
  };

  for (const permissions::Grant& g : permissions::applicationCapabilities().grants()) {
    if (!d.has(g.key)) d.add(g.key, pending(Mode::Sync, {}));
  }
  d.setCapabilities(&permissions::applicationCapabilities());

  d.add("daemon_handshake", Command{Mode::Async, {}, [ctx](const Invocation&, Reply reply) {
                                      daemonHandshake(ctx.getenv, ctx.delay, std::move(reply));
                                    }});

  d.add("open_url",
        Command{Mode::Sync, {{"url", ArgType::Text}}, [ctx](const Invocation& inv, Reply reply) {
                  const std::string url = inv.args.at("url").get<std::string>();
                  if (isAllowedUrl(url)) {
                    ctx.opener->open(url);
                  } else {
                    *ctx.err << "open_url: refused url with disallowed scheme" << std::endl;
                  }
                  reply(Answer::result(nullptr));
                }});

  // Never answers: the process ends.
  d.add("app_exit", Command{Mode::Sync, {}, [ctx](const Invocation&, Reply) { ctx.exitApp(); }});

  d.add("get_store", Command{Mode::Sync, {}, [ctx](const Invocation&, Reply reply) {
                               reply(Answer::result(ctx.shared->store()));
                             }});

  d.add(
      "update_store",
      Command{Mode::Sync, {{"newValue", ArgType::Text}}, [ctx](const Invocation& inv, Reply reply) {
                ctx.shared->setStore(inv.args.at("newValue").get<std::string>());
                reply(Answer::result(nullptr));
              }});

  d.add("set_tray_icon",
        pending(Mode::Sync, {{"theme", ArgType::Text}, {"isWayspanConnected", ArgType::Boolean}}));
  d.add("set_default_tray_menu", pending(Mode::Sync, {}));
  d.add("update_tray_menu_item_title",
        pending(Mode::Sync, {{"itemId", ArgType::Text}, {"title", ArgType::Text}}));
  d.add("check_connectivity", pending(Mode::Async, {}));
  d.add("scan_darwin_networks",
        pending(Mode::Async, {{"mode", ArgType::Text}, {"ssid", ArgType::OptionalText}}));
  d.add("has_wlan_interface", pending(Mode::Async, {}));
  d.add("get_windows_networks", pending(Mode::Async, {}));
  d.add("get_windows_networks_signal", pending(Mode::Async, {}));
  d.add("get_windows_connected_signal", pending(Mode::Async, {}));
}

}  // namespace tivoran::shell
