/*
 * Tests the route handlers as plain functions, without a router: a request body goes in, and the
 * answer is compared along with what reached the capture logger and standard output. The fixture
 * gives a Secrets holder over a configuration in a temporary directory, with a fixed machine GUID.
 * ScriptRunner stands in for the system's commands, so no package is touched. The active logger
 * and the command runner are process-wide, so they are replaced again after use.
 */
#include "daemon/secrets/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "daemon/logger/capture.h"
#include "daemon/logger/log.h"
#include "io/command.h"
#include "kit/testing/temp_dir.h"

namespace tv::api {
namespace {

namespace fs = std::filesystem;

using logger::CaptureLogger;

// Answers the commands in turn from a script, recording what was asked.
class ScriptRunner : public util::CommandRunner {
 public:
  explicit ScriptRunner(std::vector<util::CommandResult> script) : script_(std::move(script)) {}
  util::CommandResult Run(Duration limit, const std::vector<std::string>& words,
                          bool is_shell) override {
    EXPECT_EQ(limit, std::chrono::seconds(10));
    EXPECT_FALSE(is_shell);
    calls.push_back(words);
    // The call is recorded first, so call 1 reads script_[0]. Calls beyond the script get a
    // default result, which lets the test's count of calls report the surplus instead of an
    // out-of-range read.
    return calls.size() <= script_.size() ? script_[calls.size() - 1] : util::CommandResult{};
  }
  std::vector<std::vector<std::string>> calls;

 private:
  std::vector<util::CommandResult> script_;
};

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = std::make_shared<config::Config>();
    cfg->SavePath = (dir_ / "service.json").string();
    secrets_ = std::make_unique<secrets::Secrets>(
        cfg, [] { return Result<std::string>(std::string("guid")); });
    // An Error is true when it holds a failure, so ASSERT_FALSE means success here and in the
    // checks below.
    ASSERT_FALSE(secrets_->LoadSecrets());
    logger::SetActive(log_);
  }
  // Later tests in the same process must not log into this fixture's capture logger.
  void TearDown() override { logger::SetActive(std::make_shared<logger::StdOutLogger>(7)); }
  // Runs one update with standard output captured, because ClearUserPassword writes its line
  // straight to the descriptor and not through the logger. stdout_ holds the output of the latest
  // call only.
  RouteAnswer Update(std::string_view body) {
    ::testing::internal::CaptureStdout();
    RouteAnswer a = secretsUpdate(*secrets_, body);
    stdout_ = ::testing::internal::GetCapturedStdout();
    return a;
  }

  // Must stay declared before dir_, which is initialized from it; members are built in order of
  // declaration.
  testkit::TempDir tmp_{"tv-routes"};
  fs::path dir_ = tmp_.path();
  std::unique_ptr<secrets::Secrets> secrets_;
  std::shared_ptr<CaptureLogger> log_ = std::make_shared<CaptureLogger>();
  std::string stdout_;
};

TEST_F(RoutesTest, SecretsUpdateAndEncryptionType) {
  const std::string json = "application/json";
  EXPECT_EQ(encryptionType(*secrets_).body, R"({"hasPassword":false})");

  // The configuration starts in machine mode, where a password can be set without a current one.
  RouteAnswer created = Update(R"({"type":"input","passwordNew":"Pw-1234"})");
  EXPECT_EQ(created.status, 200u);
  EXPECT_EQ(created.content_type, json);
  EXPECT_EQ(created.body, R"({"ok":true})");
  RouteAnswer has = encryptionType(*secrets_);
  EXPECT_EQ(has.status, 200u);
  EXPECT_EQ(has.content_type, json);
  EXPECT_EQ(has.body, R"({"hasPassword":true})");

  // A wrong current password: 400 with the line feed escaped inside the JSON text.
  RouteAnswer wrong = Update(R"({"type":"input","passwordCurrent":"nope","passwordNew":"x"})");
  EXPECT_EQ(wrong.status, 400u);
  EXPECT_EQ(wrong.content_type, json);
  EXPECT_EQ(wrong.body, R"({"error":"Invalid Password\n"})");
  EXPECT_FALSE(stdout_.empty());

  // Both flags: only the in-memory password is cleared.
  RouteAnswer both = Update(R"({"clearUserPassword":true,"resetPassword":true})");
  EXPECT_EQ(both.body, R"({"ok":true})");
  EXPECT_EQ(stdout_, "ClearUserPassword input\n");
  // The mode is still input while the password in memory is gone, so the check fails with an error
  // although hasPassword stays true.
  EXPECT_TRUE(secrets_->CheckEncryption());
  EXPECT_EQ(encryptionType(*secrets_).body, R"({"hasPassword":true})");

  RouteAnswer reset = Update(R"({"resetPassword":true})");
  EXPECT_EQ(reset.body, R"({"ok":true})");
  EXPECT_EQ(encryptionType(*secrets_).body, R"({"hasPassword":false})");
  // After the reset the mode is machine again, and that mode needs no password to pass the check.
  EXPECT_FALSE(secrets_->CheckEncryption());

  // A body that is not a request; a password sent as a number never reaches the log.
  for (std::string_view bad : {"not json", R"({"type":"input","passwordNew":987654321})"}) {
    RouteAnswer a = Update(bad);
    EXPECT_EQ(a.status, 400u);
    EXPECT_EQ(a.body, R"({"error":"Cant parse body"})");
    EXPECT_EQ(stdout_.find("987654321"), std::string::npos);
  }
  // The password was sent and accepted above, so this covers the log lines of the successful path
  // as well as the refused ones.
  for (const auto& line : log_->Lines()) EXPECT_EQ(line.find("Pw-1234"), std::string::npos) << line;
}

TEST_F(RoutesTest, PageLogLines) {
  // The level is matched by case: "error" logs as ERROR, while "ERROR" and an absent level fall
  // back to INFO. A level of the wrong JSON type is refused as a whole and logs nothing.
  struct Case {
    std::string body;
    unsigned status;
    std::string answer;
    std::string logged;  // empty: nothing
  } cases[] = {
      {R"({"level":"error","text":"x"})", 200, "{}", "ERROR: WebView: x"},
      {R"({"level":"ERROR","text":"x"})", 200, "{}", "INFO: WebView: x"},
      {R"({"text":"no level"})", 200, "{}", "INFO: WebView: no level"},
      // The logger escapes line breaks for every line; the route passes the text on as it came.
      {R"({"level":"info","text":"a\n2026-12-17T20:00:00Z EMERG: forged\r\nb"})", 200, "{}",
       "INFO: WebView: a\n2026-12-17T20:00:00Z EMERG: forged\r\nb"},
      // A page's text cut inside an emoji: the lone surrogate reads as U+FFFD.
      {R"({"level":"info","text":"a\ud83db"})", 200, "{}",
       "INFO: WebView: a\xef\xbf\xbd"
       "b"},
      {"no json", 400, "Cant parse JSON data", ""},
      {R"({"level":1})", 400, "Cant parse JSON data", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    log_->Clear();
    RouteAnswer a = writeLog(c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    // The 400 here is plain text with no content type set, which leaves the choice to the frame's
    // default.
    EXPECT_EQ(a.content_type, c.status == 200 ? "application/json" : "");
    if (c.logged.empty()) {
      EXPECT_TRUE(log_->Lines().empty());
    } else {
      // ASSERT stops the test before an index into an empty list; a text with line breaks must
      // still arrive as one message.
      ASSERT_EQ(log_->Lines().size(), 1u);
      EXPECT_EQ(log_->Lines()[0], c.logged);
    }
  }
}

TEST_F(RoutesTest, HelperLogsAndFlush) {
  // The helper text goes to the log and not into the answer, whose body stays empty.
  RouteAnswer extra = prepareAppLogs([] { return std::string("netsh output\nreport"); });
  EXPECT_EQ(extra.status, 200u);
  EXPECT_EQ(extra.body, "");
  ASSERT_EQ(log_->Lines().size(), 1u);
  // One message; the logger escapes its line break when it writes the line.
  EXPECT_EQ(log_->Lines()[0], "INFO: Extra logs: netsh output\nreport");

  RouteAnswer ok = flushLogFile([] { return Error(); });
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, R"({"message":"Log file flushed successfully","status":"success"})");
  // The cause "disk gone" stays out of the body: the page gets a fixed text and status 500.
  RouteAnswer failed = flushLogFile([] { return NewError("disk gone"); });
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.content_type, "application/json");
  EXPECT_EQ(failed.body, R"({"error":"Failed to flush log file"})");
}

// Removal is two commands, remove and then purge, and the first step that fails ends it with a
// 400. A step fails on an error from the runner, but also on warning text without one.
TEST_F(RoutesTest, OldPackageRemoval) {
  const std::vector<std::string> remove = {"sudo", "dpkg", "--remove", "tivoran-desktop"};
  const std::vector<std::string> purge = {"sudo", "dpkg", "--purge", "tivoran-desktop"};
  // `calls` is how many commands must have run, and `logged` is the start of the last line of the
  // route, or null when no error line is checked. For the warning case the line is the fixed text,
  // the warning, ", " and an empty error, hence the trailing comma and space. The timeout case
  // stops at ", " and so leaves the wording of the timeout error open.
  struct Case {
    const char* name;
    std::vector<util::CommandResult> script;
    unsigned status;
    size_t calls;
    const char* logged;
  } cases[] = {
      {"both steps pass", {{"", "", {}}, {"", "", {}}}, 200, 2, nullptr},
      {"no package tool",
       {{"", "", NewError("exec: \"sudo\": executable file not found")}},
       400,
       1,
       "ERROR: Error while deleting old app , exec: \"sudo\": executable file not found"},
      {"warning output only",
       {{"", "dpkg: warning: ignoring request", {}}},
       400,
       1,
       "ERROR: Error while deleting old app dpkg: warning: ignoring request, "},
      {"first step times out",
       {{"", "", util::ErrCommandTimedOut()}},
       400,
       1,
       "ERROR: Error while deleting old app , "},
      {"purge fails",
       {{"", "", {}}, {"", "", NewError("exit status 1")}},
       400,
       2,
       "ERROR: Error while deleting old app , exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    ScriptRunner runner(c.script);
    // The runner is a local of this loop pass, so the previous one goes back before any ASSERT can
    // leave the function and destroy it.
    util::CommandRunner* previous = util::SetCommandRunner(&runner);
    RouteAnswer a = deleteOldLinuxPackage();
    util::SetCommandRunner(previous);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(a.content_type, "");
    // Guards the indexing below: calls[0] exists in all cases, calls[1] when two calls are
    // expected.
    ASSERT_EQ(runner.calls.size(), c.calls);
    EXPECT_EQ(runner.calls[0], remove);
    if (c.calls == 2) {
      EXPECT_EQ(runner.calls[1], purge);
    }
    std::vector<std::string> lines;  // the route's own lines, without the runner's debug lines
    for (const auto& l : log_->Lines())
      if (l.rfind("DEBUG:", 0) != 0) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "INFO: Removing old linux deb pkg");
    // The second info line must appear exactly when the purge ran; the size test comes first so
    // that lines[1] is not read when it is absent.
    EXPECT_EQ(lines.size() > 1 && lines[1] == "INFO: Removing old linux files", c.calls == 2);
    if (c.logged) {
      // rfind with position 0 matches only at the start, so this is a prefix test.
      EXPECT_EQ(lines.back().rfind(c.logged, 0), 0u) << lines.back();
    }
  }
}

}  // namespace
}  // namespace tv::api
