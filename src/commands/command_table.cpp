/*
 * Fills a dispatcher with the commands that pages call by name, tying each name to a mode, a list
 * of argument types and a body. Granted plugin keys first get a placeholder answer; then the
 * user's folders and the permission scopes are worked out, and real bodies take the place of
 * placeholders. A body reads its arguments, checks a scope or link where one applies, and answers
 * through the reply callback, which commands that end the process may leave unused. Optional parts
 * of the context that are empty get their defaults here.
 */
#include "commands/command_table.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "app_config.h"
#include "commands/fs_commands.h"
#include "commands/open_url.h"
#include "commands/path_commands.h"
#include "text/utf8.h"

namespace tivoran::shell {
namespace {

// Follows the /proc link of the running process, so the result depends on neither the current
// folder nor the name the shell was started by. Empty when the link cannot be read.
std::string programDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

std::string notAvailable(const std::string& command) {
  return "command " + command + " is not available in this build";
}

// The bodies run after this call has returned, so they hold copies of the context or of its parts,
// not references to it. The copies still carry the raw shared, opener and err pointers, whose
// objects must outlive the dispatcher's use of these commands.
void installCommands(Dispatcher& d, const CommandContext& ctx) {
  auto pending = [](Mode mode, std::vector<ArgSpec> args) {
    return Command{mode, std::move(args), [](const Invocation& inv, Reply reply) {
                     reply(Answer::error(notAvailable(inv.command)));
                   }};
  };

  // A key that is already registered is left alone by this loop. The placeholders declare no
  // arguments, as only the key is known here.
  for (const permissions::Grant& g : permissions::applicationCapabilities().grants()) {
    if (!d.has(g.key)) d.add(g.key, pending(Mode::Sync, {}));
  }
  // Only a pointer is handed over, so the capabilities object must live as long as the dispatcher
  // uses it.
  d.setCapabilities(&permissions::applicationCapabilities());

  // Worked out once, so that the default scopes, the file-system commands and the path commands
  // all start from the same folders.
  const permissions::BaseFolders folders = permissions::userFolders(ctx.getenv, programDir());
  std::shared_ptr<const permissions::ShellScope> shellScope =
      ctx.shellScope ? ctx.shellScope
                     : std::make_shared<permissions::ShellScope>(
                           permissions::ShellScope::application(folders.download));
  std::shared_ptr<const permissions::FsScope> fsScope =
      ctx.fsScope ? ctx.fsScope
                  : std::make_shared<permissions::FsScope>(folders, config::kDataFolderName);

  auto runProgram = ctx.runProgram;
  if (!runProgram) {
    const std::string standIns = ctx.standIns.empty() ? programDir() + "/wincmd" : ctx.standIns;
    // Only the stand-ins: this system's programs of the same names (ping, hostname) take other
    // arguments and must never receive the Windows command lines.
    runProgram = [standIns](const permissions::ShellCommand& cmd)
        -> std::variant<platform::ProcessOutput, std::string> {
      const std::string program = platform::locateProgram(standIns, cmd.program);
      // A name that comes back unchanged counts as not found, and the run ends here with a text
      // that becomes the page's error.
      if (program == cmd.program) return "cannot run " + cmd.program + ": not installed";
      return platform::runProcess(program, cmd.args);
    };
  }
  // A program runs only when a shell scope granted to the window names it; it runs on a
  // worker, and its output reaches the page as text (bytes that are not UTF-8 as U+FFFD).
  d.add("plugin:shell|execute",
        Command{Mode::Async,
                {{"program", ArgType::Text}, {"args", ArgType::Any}},
                [shellScope, runProgram](const Invocation& inv, Reply reply) {
                  const std::string name = inv.args.at("program").get<std::string>();
                  std::vector<std::string> args;
                  // A missing list means no arguments, and a single value is treated as a list of
                  // one: "a" becomes ["a"]. A number is wrapped in the same way and then refused
                  // by the text check below.
                  const Json a = inv.args.value("args", Json::array());
                  for (const Json& v : a.is_array() ? a : Json::array({a})) {
                    if (!v.is_string()) {
                      reply(Answer::error("invalid args `args` for command `" + inv.command +
                                          "`: expected a list of texts"));
                      return;
                    }
                    args.push_back(v.get<std::string>());
                  }
                  // The window's grant must carry a shell scope before the program name is looked
                  // up at all; a window without one gets the refusal whatever it asks for.
                  if (!inv.grant.has(permissions::Scope::Shell)) {
                    reply(Answer::error(permissions::programNotAllowed(name)));
                    return;
                  }
                  // Gives either the command to run or the text of the refusal. Only the resolved
                  // command goes on to runProgram, never the page's own name and list.
                  auto resolved = shellScope->resolve(name, args);
                  if (auto* e = std::get_if<std::string>(&resolved)) {
                    reply(Answer::error(*e));
                    return;
                  }
                  auto run = runProgram(std::get<permissions::ShellCommand>(resolved));
                  if (auto* e = std::get_if<std::string>(&run)) {
                    reply(Answer::error(*e));
                    return;
                  }
                  const auto& out = std::get<platform::ProcessOutput>(run);
                  // A program that ran and failed is still a result, with its exit code in "code";
                  // an error answer means that it was refused or could not be run.
                  reply(Answer::result({{"code", out.code},
                                        {"signal", nullptr},
                                        {"stdout", text::utf8Lossy(out.out)},
                                        {"stderr", text::utf8Lossy(out.err)}}));
                }});

  // Links to the system's handler, as one argument; the shell plugin's own default allows
  // mail, telephone and web addresses that go on after their scheme with a word character.
  d.add(
      "plugin:shell|open",
      Command{Mode::Sync,
              {{"path", ArgType::Text}, {"with", ArgType::OptionalText}},
              [ctx](const Invocation& inv, Reply reply) {
                const std::string url = inv.args.at("path").get<std::string>();
                // Must come before the opener is called. Unlike open_url, a refusal here reaches
                // the page as an error.
                if (!isOpenableLink(url)) {
                  reply(Answer::error("the link is not allowed by the shell's open scope: " + url));
                  return;
                }
                ctx.opener->open(url);
                reply(Answer::result(nullptr));
              }});

  // A file table made here is known only to these commands, so a caller that wants to drop a
  // window's files has to supply its own.
  installFsCommands(d, fsScope, folders, ctx.files ? ctx.files : std::make_shared<FileResources>());
  // With the error code, a current folder that no longer exists gives an empty path instead of an
  // exception that would stop the installation.
  std::error_code ec;
  installPathCommands(d, folders, std::filesystem::current_path(ec).string());

  installOsCommands(
      d, ctx.osFacts ? ctx.osFacts : [env = ctx.getenv] { return machineFacts(env); });

  d.add("plugin:app|version", Command{Mode::Sync, {}, [](const Invocation&, Reply reply) {
                                        reply(Answer::result(std::string(config::kVersion)));
                                      }});

  // Neither answers when it succeeds: the process ends or becomes a new shell.
  d.add("plugin:process|exit",
        Command{Mode::Sync, {{"code", ArgType::Any}}, [ctx](const Invocation& inv, Reply reply) {
                  const Json code = inv.args.value("code", Json(0));
                  // The integer test comes first because the range test reads the value as a
                  // number. The range is checked in 64 bits before the cast to int: -1 passes,
                  // while 3.5 and 2147483648 are refused.
                  if (!code.is_number_integer() || code.get<int64_t>() < INT32_MIN ||
                      code.get<int64_t>() > INT32_MAX) {
                    reply(Answer::error("invalid args `code` for command `plugin:process|exit`: " +
                                        typeMismatch(code, ArgType::Integer)));
                    return;
                  }
                  // Without exitWith a valid code is still required but has no effect on the exit
                  // status.
                  if (ctx.exitWith)
                    ctx.exitWith(static_cast<int>(code.get<int64_t>()));
                  else
                    ctx.exitApp();
                }});
  d.add("plugin:process|restart",
        Command{Mode::Sync, {}, [ctx](const Invocation& inv, Reply reply) {
                  if (!ctx.restart) {
                    reply(Answer::error(notAvailable(inv.command)));
                    return;
                  }
                  // An empty text is not a failure, so nothing is answered for it.
                  if (std::string e = ctx.restart(); !e.empty()) reply(Answer::error(e));
                }});

  // The reply is moved into the handshake, which has to give the answer; the body cannot use it
  // afterwards.
  d.add("daemon_handshake", Command{Mode::Async, {}, [ctx](const Invocation&, Reply reply) {
                                      daemonHandshake(ctx.getenv, ctx.delay, std::move(reply));
                                    }});

  d.add("open_url",
        Command{Mode::Sync, {{"url", ArgType::Text}}, [ctx](const Invocation& inv, Reply reply) {
                  const std::string url = inv.args.at("url").get<std::string>();
                  // A refused link is reported only on the shell's error stream. The page gets the
                  // same null answer either way and cannot tell the two cases apart.
                  if (isAllowedUrl(url)) {
                    ctx.opener->open(url);
                  } else {
                    *ctx.err << "open_url: refused url with disallowed scheme" << std::endl;
                  }
                  reply(Answer::result(nullptr));
                }});

  // Never answers: the process ends.
  d.add("app_exit", Command{Mode::Sync, {}, [ctx](const Invocation&, Reply) { ctx.exitApp(); }});

  // Reads the same SharedData that update_store writes, and the calling window plays no part in
  // which store is used.
  d.add("get_store", Command{Mode::Sync, {}, [ctx](const Invocation&, Reply reply) {
                               reply(Answer::result(ctx.shared->store()));
                             }});

  d.add(
      "update_store",
      Command{Mode::Sync, {{"newValue", ArgType::Text}}, [ctx](const Invocation& inv, Reply reply) {
                ctx.shared->setStore(inv.args.at("newValue").get<std::string>());
                reply(Answer::result(nullptr));
              }});

  // From here on the commands have only the placeholder body. Their argument types and modes are
  // declared already, so a real body can be put in without changing how pages call them.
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
