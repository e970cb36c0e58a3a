// The shell plugin: named programs of the scope run with the entry's arguments and answer
// their output; anything else is refused before a program starts. Links open only when the
// open scope admits them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/command_table.h"
#include "commands/open_url.h"
#include "kit/testing/temp_dir.h"

namespace tivoran::shell {
namespace {

// Runs the real command table against shell scripts in a temporary folder. A test writes its
// scripts with standIn, registers the commands with install, sends a call through execute and then
// reads from the log what was really started. The log is what proves that a refused call started
// nothing.
class ShellCommandsTest : public ::testing::Test {
 protected:
  // Programs that write how they were started into the log, one line per run.
  void standIn(const std::string& name, const std::string& body) {
    const std::string path = bin_ + "/" + name;
    // printf repeats its format for each argument, so "ping -n 1" is logged as "<bin>/ping|-n|1|",
    // and echo ends the line. The log is written before `body` runs, so a script that fails or
    // hangs has still left its trace. The temporary stream is closed at the end of this statement,
    // before the file can be started.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" >> '" << log_ << "'\necho >> '"
                        << log_ << "'\n"
                        << body << "\n";
    chmod(path.c_str(), 0755);
  }

  // Programs are looked up in `folder`. It is captured by value because the commands run after
  // this method has returned.
  void install(std::string folder) {
    CommandContext ctx(&shared_, &opener_, &err_, [] {});
    // Built with the test's own download folder, so package paths have to lie below dl_ to pass
    // the validator.
    ctx.shellScope =
        std::make_shared<permissions::ShellScope>(permissions::ShellScope::application(dl_));
    ctx.runProgram = [folder](const permissions::ShellCommand& cmd) {
      return platform::runProcess(platform::locateProgram(folder, cmd.program), cmd.args,
                                  {std::chrono::seconds(30), 1 << 20});
    };
    installCommands(d_, ctx);
  }

  Answer execute(const std::string& name, Json args, const std::string& window = "main") {
    Json call = {{"program", name}};
    // Null leaves the key out altogether, which is a different call from an empty list; the cases
    // use both.
    if (!args.is_null()) call["args"] = std::move(args);
    Answer out;
    int answers = 0;
    // The callback writes to locals, so the answer has to come before dispatch returns. The count
    // catches a command that answers twice or not at all.
    d_.dispatch(Invocation{"plugin:shell|execute", call, false, window}, [&](Answer a) {
      ++answers;
      out = std::move(a);
    });
    EXPECT_EQ(answers, 1);
    return out;
  }

  std::string runs() const {
    // If nothing was started there is no log file; the stream then yields nothing and the result
    // is "".
    std::ifstream in(log_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Declared before the paths below, whose initialisers use it.
  tv::testkit::TempDir dir_{"shell-commands"};
  std::string bin_ = dir_ / "bin";
  std::string log_ = dir_ / "runs.log";
  std::string dl_ = dir_ / "Downloads";
  SharedData shared_;
  platform::RecordingUrlOpener opener_;
  std::ostringstream err_;
  // Declared after the objects whose addresses the context receives, so it is destroyed before
  // them.
  Dispatcher d_;
};

TEST_F(ShellCommandsTest, ScopeEntriesRunTheirProgramsWithTheEntrysArguments) {
  std::filesystem::create_directories(bin_);
  // "$3" is the host, since the entry starts ping with "-n", "1" and then the address.
  standIn("ping", "printf 'Reply from %s: bytes=32 time=3ms TTL=64\\r\\n' \"$3\"");
  // Byte 377 octal is not valid UTF-8 and has to arrive as U+FFFD. The warning must end up in
  // stderr alone, and exit code 2 must still give a successful answer that carries the code.
  standIn("powershell", "printf 'out \\377\\n'; printf 'warn\\n' >&2; exit 2");
  standIn("hostname", "echo lab-pc");
  install(bin_);
  const std::string package = dl_ + "/tivoran-desktop-1.4.0-x86_64.exe";
  struct Case {
    std::string name;
    Json args;
    std::string run;  // the program and its arguments as started
    // Null means that the answer's content is not compared, just that it is ok.
    Json answer;
  };
  // In the expected log a "|" closes each argument, so "drivers|||findstr" holds three arguments:
  // "drivers", "|" and "findstr". The pipe reaches the program as plain text.
  const Case cases[] = {
      {"win-ping",
       {"-n", "1", "198.18.0.1"},
       bin_ + "/ping|-n|1|198.18.0.1|",
       {{"code", 0},
        {"signal", nullptr},
        {"stdout", "Reply from 198.18.0.1: bytes=32 time=3ms TTL=64\r\n"},
        {"stderr", ""}}},
      // Fixed positions take the entry's values.
      {"win-ping", {"-t", "-l", "gw.lab.test"}, bin_ + "/ping|-n|1|gw.lab.test|", nullptr},
      {"win-client-name", nullptr, bin_ + "/hostname|", nullptr},
      {"win-open-download",
       Json::array(),
       bin_ + "/powershell|Invoke-Item|$env:USERPROFILE/Downloads|",
       {{"code", 2}, {"signal", nullptr}, {"stdout", "out \xef\xbf\xbd\n"}, {"stderr", "warn\n"}}},
      {"win-6ghz-support", nullptr,
       bin_ + "/powershell|netsh|wlan|show|drivers|||findstr|/C:'6 GHz'|", nullptr},
      {"win-location-settings", nullptr, bin_ + "/powershell|start ms-settings:privacy-location|",
       nullptr},
      {"win-install-update", {package}, bin_ + "/powershell|" + package + "|", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is appended to, so without this a case would also see the runs of those before it.
    std::filesystem::remove(log_);
    Answer a = execute(c.name, c.args);
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(runs(), c.run + "\n");
    if (!c.answer.is_null()) {
      EXPECT_EQ(a.value, c.answer);
    }
  }
}

TEST_F(ShellCommandsTest, RefusedBeforeAnyProgramStarts) {
  std::filesystem::create_directories(bin_);
  // Every program named by the cases can be started, "sh" included, so a call that slipped through
  // would show in the log instead of failing for want of a program.
  for (const char* p : {"ping", "powershell", "hostname", "sh"}) standIn(p, "");
  install(bin_);
  struct Case {
    std::string name;
    Json args;
    std::string window;
    std::string error;
  };
  const Case cases[] = {
      {"win-ping",
       {"-n", "1", "8.8.8.8"},
       "tray_window",
       "program not allowed on the configured shell scope: win-ping"},
      {"win-open-download", nullptr, "tray_window",
       "program not allowed on the configured shell scope: win-open-download"},
      {"win-ping", {"-n", "1", "-t"}, "main", "argument 2 of win-ping failed its validator"},
      {"win-ping",
       {"-n", "1", "8.8.8.8 -t"},
       "main",
       "argument 2 of win-ping failed its validator"},
      {"win-ping", {"-n", "1"}, "main", "argument 2 of win-ping failed its validator"},
      {"win-ping", {"-n", "1", "a", "b"}, "main", "program win-ping takes at most 3 arguments"},
      {"win-install-update",
       {dl_ + "/../tivoran-desktop-1.4.0-x86_64.exe"},
       "main",
       "argument 0 of win-install-update failed its validator"},
      {"win-install-update",
       {dl_ + "/tivoran-desktop-1.4.0-x86_64.exe;calc"},
       "main",
       "argument 0 of win-install-update failed its validator"},
      {"win-install-update",
       {"/tmp/tivoran-desktop-1.4.0-x86_64.exe"},
       "main",
       "argument 0 of win-install-update failed its validator"},
      {"win-client-name", {"-s"}, "main", "program win-client-name takes at most 0 arguments"},
      {"sh", {"-c", "id"}, "main", "program not allowed on the configured shell scope: sh"},
      {"powershell", nullptr, "main",
       "program not allowed on the configured shell scope: powershell"},
      {"win-ping",
       {1},
       "main",
       "invalid args `args` for command `plugin:shell|execute`: expected a list of texts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    Answer a = execute(c.name, c.args, c.window);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
  }
  // The log is not cleared between cases, so this one check covers them all.
  EXPECT_EQ(runs(), "");  // nothing started
}

TEST_F(ShellCommandsTest, ProgramThatCannotRunOrDoesNotEnd) {
  std::filesystem::create_directories(bin_);
  // exec lets sleep take over the script's process, so the process that was started is itself the
  // one that outlasts the limit.
  standIn("hostname", "exec sleep 30");
  CommandContext ctx(&shared_, &opener_, &err_, [] {});
  ctx.shellScope =
      std::make_shared<permissions::ShellScope>(permissions::ShellScope::application(dl_));
  // Set up by hand instead of through install, whose limit of 30 seconds is as long as the sleep;
  // 300 milliseconds ends the wait early.
  ctx.runProgram = [this](const permissions::ShellCommand& cmd) {
    return platform::runProcess(platform::locateProgram(bin_, cmd.program), cmd.args,
                                {std::chrono::milliseconds(300), 1 << 20});
  };
  installCommands(d_, ctx);
  Answer slow = execute("win-client-name", nullptr);
  EXPECT_FALSE(slow.ok);
  EXPECT_NE(slow.value.get<std::string>().find("did not end within"), std::string::npos)
      << slow.value;

  // A program that does not exist is reported through the text alternative of the result, not by
  // an exception.
  auto missing = platform::runProcess(dir_ / "none", {});
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_NE(std::get<std::string>(missing).find("cannot run"), std::string::npos);
}

// The scope's programs are the Windows-command stand-ins beside the shell.
TEST_F(ShellCommandsTest, StandInsAnswerAsWindows) {
  setenv("TIVORAN_WIFI_WORLD", TV_WIFI_WORLD_FILE, 1);
  install(TV_WINCMD_DIR);
  Answer host = execute("win-client-name", nullptr);
  ASSERT_TRUE(host.ok) << host.value;
  // The name itself is left open; just its Windows line ending is compared.
  EXPECT_EQ(host.value["stdout"].get<std::string>().substr(
                host.value["stdout"].get<std::string>().size() - 2),
            "\r\n");
  // The lab's adapter hears a 6 GHz network: the report's 6 GHz band line, nothing else.
  Answer band = execute("win-6ghz-support", nullptr);
  ASSERT_TRUE(band.ok) << band.value;
  EXPECT_EQ(band.value["stdout"], "                                6 GHz    [ 0 MHz - 0 MHz]\r\n");
  Answer wifi = execute("win-open-wifi", nullptr);
  EXPECT_EQ(wifi.value, Json({{"code", 0}, {"signal", nullptr}, {"stdout", ""}, {"stderr", ""}}));
  // Nothing is installed anew, yet the next report is empty: the variable counts at the time of
  // each run, not at installation.
  unsetenv("TIVORAN_WIFI_WORLD");
  Answer none = execute("win-6ghz-support", nullptr);
  EXPECT_EQ(none.value["stdout"], "");
}

TEST(ShellOpen, TheOpenScopeOfLinks) {
  for (const char* url :
       {"https://account.tivoran.example/desktop", "http://a.b",
        "mailto:support@x.example?subject=Tivoran (Desktop) Feedback&body=a%0D%0A", "tel:1234",
        "https://ab"}) {
    EXPECT_TRUE(isOpenableLink(url)) << url;
  }
  for (const char* url :
       {"https://", "https://a", "https:///x", "HTTPS://a.b", " https://a.b", "file:///etc/passwd",
        "ftp://x", "javascript:alert(1)", "mailto:", "tel:+1", "https://a\nb"}) {
    EXPECT_FALSE(isOpenableLink(url)) << url;
  }
}

TEST_F(ShellCommandsTest, OnlyTheStandInsRunNeverThisSystemsPrograms) {
  CommandContext ctx(&shared_, &opener_, &err_, [] {});
  ctx.shellScope =
      std::make_shared<permissions::ShellScope>(permissions::ShellScope::application(dl_));
  // Here runProgram is not replaced, unlike in the tests above, so the lookup that comes with the
  // command table is what gets tested.
  ctx.standIns = dir_.path();  // no stand-ins here; this system has a ping of its own
  installCommands(d_, ctx);
  // The call is one the scope admits, so the error has to come from looking for the program.
  Answer a = execute("win-ping", {"-n", "1", "127.0.0.1"});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "cannot run ping: not installed");
}

TEST_F(ShellCommandsTest, OpenHandsTheLinkOverOrRefusesIt) {
  install(bin_);
  auto open = [&](Json args, const std::string& window) {
    Answer out;
    d_.dispatch(Invocation{"plugin:shell|open", std::move(args), false, window},
                [&](Answer a) { out = std::move(a); });
    return out;
  };
  // The tray window may open links, although the same window is refused win-ping above.
  EXPECT_TRUE(open({{"path", "https://tivoran.example/legal/eula/"}}, "tray_window").ok);
  Answer refused = open({{"path", "file:///etc/passwd"}}, "main");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "the link is not allowed by the shell's open scope: file:///etc/passwd");
  // The link is valid, but it comes under "url" instead of "path".
  EXPECT_FALSE(open({{"url", "https://a.b"}}, "main").ok);
  // Comparing the whole list also shows that neither refused call reached the opener.
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://tivoran.example/legal/eula/"});
}

}  // namespace
}  // namespace tivoran::shell
