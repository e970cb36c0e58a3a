#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "commands/command_table.h"
#include "permissions/capabilities.h"
#include "permissions/fs_scope.h"
#include "permissions/http_scope.h"
#include "permissions/shell_scope.h"

namespace tivoran::permissions {
namespace {

TEST(Capabilities, GrantList) {
  const Capabilities& caps = applicationCapabilities();
  std::map<std::string, int> perGroup;
  std::set<std::string> keys;
  for (const Grant& g : caps.grants()) {
    keys.insert(g.key);
    std::string group = g.key.substr(7, g.key.find('|') - 7);
    if (g.scope != Scope::Shell) ++perGroup[group];
  }
  EXPECT_EQ(keys.size(), 142u);
  EXPECT_EQ(perGroup.size(), 16u);
  const std::map<std::string, int> want = {
      {"app", 8},   {"deep-link", 2}, {"dialog", 3},    {"event", 4},
      {"fs", 14},   {"http", 5},      {"menu", 22},     {"os", 8},
      {"path", 8},  {"process", 2},   {"resources", 1}, {"shell", 2},
      {"tray", 12}, {"websocket", 2}, {"webview", 6},   {"window", 43}};
  EXPECT_EQ(perGroup, want);
}

TEST(Capabilities, Checks) {
  const Capabilities& caps = applicationCapabilities();
  struct Case {
    std::string window, key;
    bool granted;
    bool http, shell, fs;
  };
  const Case cases[] = {
      {"main", "plugin:http|fetch", true, true, false, false},
      {"tray_window", "plugin:http|fetch_send", true, true, false, false},
      {"main", "plugin:fs|read_file", true, false, false, true},
      {"main", "plugin:shell|execute", true, false, true, false},
      // Granted without the shell scope: the pop-up can run no program.
      {"tray_window", "plugin:shell|execute", true, false, false, false},
      {"tray_window", "plugin:shell|open", true, false, false, false},
      {"main", "plugin:websocket|connect", true, false, false, false},
      {"main", "plugin:global-shortcut|register", false, false, false, false},
      {"main", "plugin:positioner|move_window", false, false, false, false},
      {"main", "plugin:http|Fetch", false, false, false, false},
      {"main", "plugin:http|fetch ", false, false, false, false},
      {"other", "plugin:http|fetch", false, false, false, false},
      {"", "plugin:window|show", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window + " " + c.key);
    Decision d = caps.check(c.window, c.key);
    EXPECT_EQ(d.granted, c.granted);
    EXPECT_EQ(d.has(Scope::Http), c.http);
    EXPECT_EQ(d.has(Scope::Shell), c.shell);
    EXPECT_EQ(d.has(Scope::Fs), c.fs);
  }
}

TEST(Capabilities, DispatcherRefusesBeforeAnythingRuns) {
  shell::SharedData shared;
  platform::RecordingUrlOpener opener;
  std::ostringstream err;
  shell::Dispatcher d;
  shell::CommandContext ctx(&shared, &opener, &err, [] {});
  std::vector<ShellCommand> started;
  ctx.runProgram = [&](const ShellCommand& cmd) {
    started.push_back(cmd);
    return std::variant<platform::ProcessOutput, std::string>(platform::ProcessOutput{});
  };
  ctx.fsScope = std::make_shared<FsScope>(
      BaseFolders{"/opt/tv", "/home/u/.cache", "/home/u/Downloads"}, "com.tivoran.desktop");
  shell::installCommands(d, ctx);
  auto call = [&](std::string window, std::string key, shell::Json args) {
    std::vector<shell::Answer> answers;
    d.dispatch(shell::Invocation{key, std::move(args), false, window},
               [&](shell::Answer a) { answers.push_back(std::move(a)); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? shell::Answer{} : answers[0];
  };
  struct Case {
    std::string window, key;
    shell::Json args;
    std::string answer;
  };
  const std::string later = " is not available in this build";
  const Case cases[] = {
      // Not granted: refused before the arguments are even read.
      {"main", "plugin:global-shortcut|register", shell::Json::object(),
       "plugin:global-shortcut|register not allowed on window main"},
      {"tray_window",
       "plugin:positioner|move_window",
       {{"position", 1}},
       "plugin:positioner|move_window not allowed on window tray_window"},
      {"elsewhere",
       "plugin:shell|execute",
       {{"program", "win-ping"}},
       "plugin:shell|execute not allowed on window elsewhere"},
      // Granted to both windows, with the shell scope to "main" only.
      {"tray_window",
       "plugin:shell|execute",
       {{"program", "win-ping"}, {"args", {"-n", "1", "8.8.8.8"}}},
       "program not allowed on the configured shell scope: win-ping"},
      {"tray_window",
       "plugin:shell|execute",
       {{"program", "win-open-download"}},
       "program not allowed on the configured shell scope: win-open-download"},
      {"main",
       "plugin:shell|execute",
       {{"program", "win-ping"}, {"args", {"-n", "1", "-x"}}},
       "argument 2 of win-ping failed its validator"},
      {"main",
       "plugin:shell|execute",
       {{"program", "sh"}, {"args", {"-c", "id"}}},
       "program not allowed on the configured shell scope: sh"},
      {"main",
       "plugin:shell|execute",
       {{"program", "win-ping"}, {"args", {1}}},
       "invalid args `args` for command `plugin:shell|execute`: expected a list of texts"},
      // The file-system scope, both windows.
      {"tray_window",
       "plugin:fs|read_file",
       {{"path", "/home/u/Downloads/report.zip"}},
       "failed to read /home/u/Downloads/report.zip: No such file or directory"},
      {"main",
       "plugin:fs|read_file",
       {{"path", "/home/u/Documents/a.txt"}},
       "forbidden path: /home/u/Documents/a.txt"},
      {"main",
       "plugin:fs|write_text_file",
       {{"path", "/home/u/.cache/com.tivoran.desktop/zemradb.json"}},
       "invalid args `data` for command `plugin:fs|write_text_file`: command "
       "plugin:fs|write_text_file missing required key data"},
      // Granted keys that no page calls answer so, after their grant check.
      {"main", "plugin:menu|new", shell::Json::object(), "command plugin:menu|new" + later},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window + " " + c.key + " " + c.args.dump());
    shell::Answer a = call(c.window, c.key, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.answer);
  }
  EXPECT_TRUE(started.empty());
  // The shell's own commands are not on the list: every window may invoke them.
  EXPECT_TRUE(call("tray_window", "get_store", shell::Json::object()).ok);
  // "main" runs ping with -n, 1 and the target.
  EXPECT_TRUE(call("main", "plugin:shell|execute",
                   {{"program", "win-ping"}, {"args", {"-n", "1", "8.8.8.8"}}})
                  .ok);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "ping");
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"-n", "1", "8.8.8.8"}));
}

TEST(HttpScope, Patterns) {
  std::map<std::string, std::string> env = {
      {"TIVORAN_STATIC_HOST", "fingerprint.lab.test"},
      {"TIVORAN_WEB_HOST_PRODUCTION", "updates.lab.test:8443"},
      {"TIVORAN_DOH_HOST", "*"},  // would allow everything: refused
      {"TIVORAN_ASSETS_HOST", "a.test/x"},
  };
  std::vector<std::string> warnings;
  HttpScope scope = HttpScope::fromSettings(
      [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_EQ(scope.patterns().size(), 12u);
  EXPECT_EQ(scope.patterns()[0], "http://127.0.0.1:8080/*");
  EXPECT_EQ(scope.patterns()[1], "http://127.0.0.1:63150/*");
  EXPECT_EQ(scope.patterns()[2], "https://fingerprint.lab.test/*");
  EXPECT_EQ(scope.patterns()[3], "https://dns.tivoran.example/dns-query?name=*");
  EXPECT_EQ(scope.patterns()[4], "https://assets.tivoran.example/*");
  EXPECT_EQ(scope.patterns()[8], "https://updates.lab.test:8443/*");
  EXPECT_EQ(warnings, (std::vector<std::string>{"ignoring TIVORAN_DOH_HOST: not a host name",
                                                "ignoring TIVORAN_ASSETS_HOST: not a host name"}));

  struct Case {
    std::string url;
    std::string allowedAs;  // empty: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:63150/wayspan/connection/status",
       "http://127.0.0.1:63150/wayspan/connection/status"},
      {"http://127.0.0.1:63150/", "http://127.0.0.1:63150/"},
      {"HTTP://127.0.0.1:63150", "http://127.0.0.1:63150/"},
      {"http://127.0.0.1:8080/log/", "http://127.0.0.1:8080/log/"},
      {"http://127.0.0.1:63150/a#frag", "http://127.0.0.1:63150/a"},
      {"http://127.0.0.1:63150?x=1", "http://127.0.0.1:63150/?x=1"},
      {"https://FINGERPRINT.lab.test/fingerprint/0/1.png",
       "https://fingerprint.lab.test/fingerprint/0/1.png"},
      {"https://dns.tivoran.example/dns-query?name=a.example&type=A",
       "https://dns.tivoran.example/dns-query?name=a.example&type=A"},
      {"https://updates.lab.test:8443/latest.json", "https://updates.lab.test:8443/latest.json"},
      // The address and port are named exactly.
      {"http://127.0.0.1:63151/x", ""},
      {"http://localhost:63150/x", ""},
      {"http://127.1:63150/x", ""},
      {"https://127.0.0.1:63150/x", ""},
      {"ws://127.0.0.1:63150/ws", ""},
      {"https://dns.tivoran.example/other?name=x", ""},
      {"https://dns.tivoran.example/dns-query", ""},
      {"https://updates.lab.test/latest.json", ""},
      {"https://fingerprint.lab.test.evil.test/x", ""},
      {"https://fingerprint.lab.test:443/x", ""},
      // What a URL parser might read differently from the pattern is refused outright.
      {"http://127.0.0.1:63150@evil.test/x", ""},
      {"http://evil.test\\@127.0.0.1:63150/x", ""},
      {"http://127.0.0.1:63150/a b", ""},
      {"http://127.0.0.1:63150/\r\nHost: x", ""},
      {"http://127.0.0.1:99999/x", ""},
      {"https://account.lab.test/api/sso/v1/user/self", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<ParsedUrl> p = scope.allow(c.url);
    EXPECT_EQ(p ? p->canonical : "", c.allowedAs);
  }
  EXPECT_EQ(urlNotAllowed("https://account.lab.test/p?token=secret"),
            "url not allowed on the configured scope: https://account.lab.test");
}

TEST(HttpScope, Glob) {
  EXPECT_TRUE(globMatch("a*c", "abbbc"));
  EXPECT_TRUE(globMatch("a*", "a"));
  EXPECT_TRUE(globMatch("*b*", "aaabaaa"));
  EXPECT_FALSE(globMatch("a*c", "abcd"));
  EXPECT_FALSE(globMatch("abc", "ab"));
  EXPECT_TRUE(globMatch("x/*/y?n=*", "x/1/2/y?n="));
}

TEST(ShellScope, Entries) {
  ShellScope scope = ShellScope::application("/home/u/Downloads");
  using Args = std::vector<std::string>;
  auto ok = [&](std::string name, Args args) {
    auto r = scope.resolve(name, args);
    if (auto* e = std::get_if<std::string>(&r)) {
      ADD_FAILURE() << name << ": " << *e;
      return ShellCommand{};
    }
    return std::get<ShellCommand>(r);
  };
  auto refused = [&](std::string name, Args args) {
    return std::holds_alternative<std::string>(scope.resolve(name, args));
  };
  ShellCommand ping = ok("win-ping", {"-n", "1", "8.8.8.8"});
  EXPECT_EQ(ping.program, "ping");
  EXPECT_EQ(ping.args, (Args{"-n", "1", "8.8.8.8"}));
  // Fixed positions take the entry's value whatever the page passed.
  EXPECT_EQ(ok("win-ping", {"-t", "9", "host.lan"}).args, (Args{"-n", "1", "host.lan"}));
  EXPECT_TRUE(refused("win-ping", {"-n", "1", "-t"}));
  EXPECT_TRUE(refused("win-ping", {"-n", "1", "a b"}));
  EXPECT_TRUE(refused("win-ping", {"-n", "1"}));
  EXPECT_TRUE(refused("win-ping", {"-n", "1", "x", "extra"}));
  ShellCommand open = ok("win-open-download", {});
  EXPECT_EQ(open.program, "powershell");
  EXPECT_EQ(open.args, (Args{"Invoke-Item", "$env:USERPROFILE/Downloads"}));
  EXPECT_EQ(ok("win-6ghz-support", {}).args.back(), "/C:'6 GHz'");
  EXPECT_EQ(ok("win-client-name", {}).args, Args{});
  EXPECT_TRUE(refused("win-client-name", {"x"}));
  EXPECT_TRUE(refused("win-unknown", {}));
  EXPECT_TRUE(refused("powershell", {}));
  ShellCommand install =
      ok("win-install-update", {"/home/u/Downloads/tivoran-desktop-1.4.0-x64.exe"});
  EXPECT_EQ(install.args, Args{"/home/u/Downloads/tivoran-desktop-1.4.0-x64.exe"});
  EXPECT_EQ(std::get<std::string>(scope.resolve("win-6ghz", {})),
            "program not allowed on the configured shell scope: win-6ghz");
}

TEST(ShellScope, Validators) {
  for (const char* t : {"8.8.8.8", "fe80::1", "host.lan", "a-b", "_x", ":1"}) {
    EXPECT_TRUE(validPingTarget(t)) << t;
  }
  for (const char* t : {"", "-n", "a b", "a;b", "a/b", "é"}) EXPECT_FALSE(validPingTarget(t)) << t;

  const std::string dl = "/home/u/Downloads";
  for (const char* p : {"/home/u/Downloads/tivoran-desktop-1.4.0-x64.exe",
                        "/home/u/Downloads/tivoran-desktop-10.20.30-aarch_64.exe",
                        "\\home\\u\\Downloads\\tivoran-desktop-1.4.0-x64.exe"}) {
    EXPECT_TRUE(validUpdatePackagePath(p, dl)) << p;
  }
  EXPECT_TRUE(validUpdatePackagePath("/home/u/Downloads/tivoran-desktop-1.4.0-x64.exe", dl + "/"));
  for (const char* p : {"/home/u/Downloads/tivoran-desktop-1.4-x64.exe",
                        "/home/u/Downloads/tivoran-desktop-1.4.0-x64.msi",
                        "/home/u/Downloads/tivoran-desktop-1.4.0-.exe",
                        "/home/u/Downloads/sub/tivoran-desktop-1.4.0-x64.exe",
                        "/home/u/Downloads/../tivoran-desktop-1.4.0-x64.exe",
                        "/home/u/Documents/tivoran-desktop-1.4.0-x64.exe",
                        "/home/u/Downloadsx/tivoran-desktop-1.4.0-x64.exe",
                        "home/u/Downloads/tivoran-desktop-1.4.0-x64.exe",
                        "/home/u/Downloads/tivoran-desktop-1.4.0-x64.exe;calc",
                        "/home/u/Downloads/$(x)/tivoran-desktop-1.4.0-x64.exe",
                        "/home/u/Downloads/tivoran-desktop-1.4.0-x-64.exe", ""}) {
    EXPECT_FALSE(validUpdatePackagePath(p, dl)) << p;
  }
}

TEST(FsScope, Paths) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("fs-scope-" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const char* d :
       {"res", "cache/com.tivoran.desktop/icons", "cache/other", "Downloads", "Documents"}) {
    fs::create_directories(root / d);
  }
  std::ofstream(root / "Documents/secret.txt") << "x";
  fs::create_symlink(root / "Documents", root / "Downloads/link");
  FsScope scope(BaseFolders{(root / "res").string(), (root / "cache").string(),
                            (root / "Downloads").string()},
                "com.tivoran.desktop");
  const std::string r = root.string();
  for (std::string p :
       {r + "/Downloads/report.zip", r + "/Downloads", r + "/Downloads/", r + "/res/icons/a.png",
        r + "/cache/com.tivoran.desktop/icons/x.png",
        r + "/cache/com.tivoran.desktop/new/deeper/file.json", r + "/Documents/../Downloads/a"}) {
    EXPECT_TRUE(scope.allows(p)) << p;
  }
  for (std::string p :
       {r + "/Documents/secret.txt", r + "/cache/other/x", r + "/cache/com.tivoran.desktopx/a",
        r + "/Downloads/../Documents/a", r + "/Downloads/link/secret.txt",
        std::string("Downloads/a"), std::string(""), std::string("/etc/passwd")}) {
    EXPECT_FALSE(scope.allows(p)) << p;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tivoran::permissions
