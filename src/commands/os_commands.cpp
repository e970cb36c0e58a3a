/*
 * Answers the pages' questions about the system, partly with constants and partly with facts
 * gathered from uname, gethostname and the locale variables. The caller passes the source of those
 * facts in as a function, so a test can supply its own. Each command that reports a fact calls
 * that function anew and picks one field from the result.
 */
#include "commands/os_commands.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

namespace tivoran::shell {

std::string archName(const std::string& machine) {
  if (machine == "amd64") return "x86_64";
  if (machine == "arm64") return "aarch64";
  // Takes "i386" to "i686": four characters, "i" first and "86" from index 2.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "x86";
  if (machine.rfind("armv", 0) == 0) return "arm";
  return machine;
}

std::optional<std::string> localeTag(const platform::Getenv& getenv) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> v = getenv(name);
    // An unset or empty variable passes the turn on, but the first one with text decides: LC_ALL
    // "POSIX" gives none even when LANG is "de_DE".
    if (!v || v->empty()) continue;
    std::string tag = v->substr(0, v->find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return std::nullopt;
}

OsFacts machineFacts(const platform::Getenv& getenv) {
  OsFacts f;
  struct utsname u {};
  if (uname(&u) == 0) {
    f.arch = archName(u.machine);
    f.version = u.release;
  }
  // Zero-filled and one byte longer than the call may write, so the name stays terminated even if
  // it was cut.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) f.hostname = host;
  f.locale = localeTag(getenv);
  return f;
}

void installOsCommands(Dispatcher& d, std::function<OsFacts()> facts) {
  auto fixed = [](Json value) {
    return Command{
        Mode::Sync, {}, [value](const Invocation&, Reply reply) { reply(Answer::result(value)); }};
  };
  d.add("plugin:os|platform", fixed("windows"));
  d.add("plugin:os|os_type", fixed("windows"));
  d.add("plugin:os|family", fixed("windows"));
  d.add("plugin:os|exe_extension", fixed("exe"));

  auto fact = [facts](std::function<Json(const OsFacts&)> pick) {
    return Command{Mode::Sync, {}, [facts, pick](const Invocation&, Reply reply) {
                     reply(Answer::result(pick(facts())));
                   }};
  };
  d.add("plugin:os|arch", fact([](const OsFacts& f) { return Json(f.arch); }));
  d.add("plugin:os|version", fact([](const OsFacts& f) { return Json(f.version); }));
  d.add("plugin:os|hostname", fact([](const OsFacts& f) {
          return f.hostname.empty() ? Json(nullptr) : Json(f.hostname);
        }));
  d.add("plugin:os|locale",
        fact([](const OsFacts& f) { return f.locale ? Json(*f.locale) : Json(nullptr); }));
}

}  // namespace tivoran::shell
