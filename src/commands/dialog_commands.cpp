/*
 * Registers the message dialog command, which checks the request, passes a filled-in box to the
 * host and answers with the button the host reports. A bad kind or button set is answered as an
 * error before the host is involved.
 */
#include "commands/dialog_commands.h"

#include <algorithm>
#include <array>

namespace tivoran::shell {
namespace {

// Both lists are matched exactly, case included: "Ok" is accepted, "ok" is not.
constexpr std::array<std::string_view, 3> kKinds = {"info", "warning", "error"};
constexpr std::array<std::string_view, 4> kButtons = {"Ok", "OkCancel", "YesNo", "YesNoCancel"};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& set, const std::string& v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

void installDialogCommands(Dispatcher& d, DialogHost& host) {
  // Capturing the pointer avoids copying the host into the command; the host must therefore
  // outlive the dispatcher's use of it.
  DialogHost* h = &host;
  d.add("plugin:dialog|message",
        Command{Mode::Sync,
                {{"message", ArgType::Text},
                 {"title", ArgType::OptionalText},
                 {"kind", ArgType::OptionalText},
                 {"buttons", ArgType::OptionalText}},
                [h](const Invocation& inv, Reply reply) {
                  MessageDialog box;
                  box.message = inv.args.at("message").get<std::string>();
                  // An absent or null key leaves the box's own default, which then passes through
                  // the same checks below.
                  auto text = [&](const char* key, std::string& into) {
                    auto it = inv.args.find(key);
                    if (it != inv.args.end() && it->is_string()) into = it->get<std::string>();
                  };
                  text("title", box.title);
                  text("kind", box.kind);
                  text("buttons", box.buttons);
                  if (!oneOf(kKinds, box.kind)) {
                    reply(Answer::error("unknown dialog kind: " + box.kind));
                    return;
                  }
                  if (!oneOf(kButtons, box.buttons)) {
                    reply(Answer::error("unknown dialog buttons: " + box.buttons));
                    return;
                  }
                  // The callback owns a copy of reply, so the host may report the button after
                  // this body has returned.
                  h->message(box, [reply](std::string button) {
                    reply(Answer::result(std::move(button)));
                  });
                }});
}

}  // namespace tivoran::shell
