/*
 * Runs the logger for real against a temporary folder, redirected descriptors and hand-moved
 * clocks, and checks what reaches standard error, the log file or a capturing logger. The fixture
 * keeps the process's own streams aside, since a logger with a file takes both over, and puts them
 * back with the default logger afterwards. The active logger, the environment variables, the time
 * zone and the command runner are shared by the whole process, so each test that changes one has
 * to restore it or leave that to the fixture. Variables are set before the logger is created, and
 * a fake clock moves only when a test advances it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "daemon/logger/capture.h"
#include "daemon/logger/cron.h"
#include "daemon/logger/log.h"
#include "daemon/logger/throttle.h"
#include "daemon/logger/tivoran_logger.h"
#include "io/command.h"
#include "kit/files.h"
#include "kit/testing/temp_dir.h"
#include "kit/testing/wait.h"

namespace tv::logger {
namespace {

// A file that can't be read comes back as empty text, so a missing log shows up as a failed
// expectation on its content.
std::string ReadFile(const std::string& path) {
  return tv::ReadFile(path).value_or("");
}

// A temporary folder, and standard output and error put back as they were at the end.
class LoggerTest : public ::testing::Test {
 protected:
  // The duplicates have to be taken before a test creates a logger, because a logger with a file
  // points descriptors 1 and 2 at that file. LOG_LEVEL is cleared so that the caller's environment
  // can't decide which lines are written.
  void SetUp() override {
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    setenv("BASE", dir_.c_str(), 1);
    unsetenv("LOG_LEVEL");
  }
  // The streams come back first, so that the failure dump reaches the real standard error and not
  // the log file it is quoting. SetActive closes the logger the test left behind, and a failure of
  // that close is also reported on the restored stream.
  void TearDown() override {
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    // Failures printed while the streams went to the log file are shown again here.
    if (HasFailure())
      fprintf(stderr, "--- log file:\n%s\n", ReadFile(dir_ + "/tivoran-desktop.log").c_str());
    close(saved_out_);
    close(saved_err_);
    SetActive(std::make_shared<StdOutLogger>(7));
    unsetenv("BASE");
    if (utc_) {
      unsetenv("TZ");
      tzset();
    }
  }
  // A logger with its file, in UTC, on `clock`; the zone is put back at the end.
  std::unique_ptr<TivoranLogger> FileLoggerInUtc(FakeClock& clock) {
    // The C library need not look at TZ again until tzset is called, so the two calls belong
    // together. The flag tells TearDown to undo them; tests that don't set it keep the zone they
    // started with.
    setenv("TZ", "UTC", 1);
    tzset();
    utc_ = true;
    TivoranLogger::Options opts;
    opts.clock = &clock;
    return TivoranLogger::Create(false, opts);
  }
  // Runs `fn` with standard error going to a file and returns what was written.
  std::string CaptureStderr(const std::function<void()>& fn) {
    // Truncating on open means a second capture in the same test returns only its own lines. The
    // redirection is at descriptor level because the logger writes to descriptor 2 directly, past
    // the stdio stream. Whatever fn leaves on descriptor 2 is replaced on return, but a logger it
    // made active isn't undone here.
    std::string path = dir_ + "/stderr";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int keep = dup(2);
    dup2(fd, 2);
    fn();
    dup2(keep, 2);
    close(keep);
    close(fd);
    return ReadFile(path);
  }
  // Has to stay above dir_, which is initialised from it. The folder lives as long as the fixture
  // object, so TearDown can still read the log file in it.
  testkit::TempDir tmp_{"tv-log"};
  std::string dir_ = tmp_.path();
  int saved_out_ = -1, saved_err_ = -1;
  bool utc_ = false;
};

// 2024-05-01 01:30:00 UTC.
const TimePoint kStart = std::chrono::system_clock::from_time_t(1714527000);

TEST_F(LoggerTest, LineFormatInUtcAndWithAnOffset) {
  const char* old_tz = getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  std::string keep = old_tz ? old_tz : "";
  struct Case {
    const char* tz;
    std::string zone;
  } cases[] = {{"UTC", "Z"}, {"Asia/Kolkata", "\\+05:30"}, {"America/St_Johns", "-0[23]:30"}};
  // For Asia/Kolkata the offset is 19800 seconds: 19800 / 3600 gives 05 and 330 % 60 gives 30,
  // hence +05:30. St John's is at -02:30 or -03:30 depending on the season, and FormatLine stamps
  // the real time, so the pattern accepts both.
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    std::string line = FormatLine(Level::kWarning, "two\nlines");
    EXPECT_TRUE(std::regex_match(line, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d" +
                                                  c.zone + " WARNING: two\\\\nlines\n")))
        << c.tz << ": " << line;
  }
  if (old_tz)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Text from outside (paths, bodies, names) must not be able to end a line and forge the next.
TEST(LogLine, ControlCharactersAreEscaped) {
  // The length 9 is spelled out because the text holds a zero byte, at which a plain literal would
  // end. The two-byte pair c2 9b is the control character U+009B and is escaped, while c2 a0 and
  // c3 a9 encode ordinary characters and pass unchanged, as does a c2 with nothing after it.
  struct Case {
    std::string message, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"/crypto/genRSA/1\n2026-01-01T00:00:00Z ERROR: forged",
       "/crypto/genRSA/1\\n2026-01-01T00:00:00Z ERROR: forged"},
      {"cr\rlf\n", "cr\\rlf\\n"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"C1 \xc2\x9b and \xc2\xa0 and \xc3\xa9", "C1 \\u009b and \xc2\xa0 and \xc3\xa9"},
      {"lone \xc2", "lone \xc2"},
  };
  for (const auto& c : cases) {
    std::string line = FormatLine(Level::kInfo, c.message);
    size_t at = line.find(" INFO: ");
    ASSERT_NE(at, std::string::npos) << line;
    // The marker " INFO: " is seven characters long, so the message starts at + 7. Comparing the
    // whole rest of the line also proves that the only raw line feed is the one at its end.
    EXPECT_EQ(line.substr(at + 7), c.want + "\n") << c.message;
  }
}

TEST(LogThrottle, PassesABurstThenReportsWhatItSuppressed) {
  auto capture = std::make_shared<CaptureLogger>();
  SetActive(capture);
  FakeClock clock;
  {
    // Of 100 calls 3 pass, which leaves 97 to report when the ten seconds are over. In the last
    // round 5 calls leave 2. The block ends the throttle's life before the capturing logger is
    // replaced.
    Throttle t("refused test requests", 3, std::chrono::seconds(10), clock);
    int passed = 0;
    for (int i = 0; i < 100; ++i) passed += t.Allow();
    EXPECT_EQ(passed, 3);
    EXPECT_TRUE(capture->Lines().empty()) << "the count waits for the end of the window";
    clock.Advance(std::chrono::seconds(10));
    EXPECT_EQ(
        capture->Lines(),
        std::vector<std::string>{"WARNING: 97 similar lines suppressed (refused test requests)"});
    // A new window passes a new burst; a quiet window reports nothing.
    EXPECT_TRUE(t.Allow());
    clock.Advance(std::chrono::seconds(30));
    EXPECT_EQ(capture->Lines().size(), 1u);
    for (int i = 0; i < 5; ++i) t.Allow();
    clock.Advance(std::chrono::seconds(10));
    EXPECT_EQ(capture->Lines().back(),
              "WARNING: 2 similar lines suppressed (refused test requests)");
  }
  SetActive(std::make_shared<StdOutLogger>(7));
}

TEST(LogThrottle, RepeatedLinesPassABurstOfEachText) {
  auto capture = std::make_shared<CaptureLogger>();
  SetActive(capture);
  FakeClock clock;
  {
    // Ten tries of the first text leave 10 - 3 = 7 to report. The second text is tried exactly
    // three times, so nothing of it is held back and the capture holds a single line.
    RepeatedLines lines(3, std::chrono::seconds(10), clock, 4);
    int a = 0, b = 0;
    for (int i = 0; i < 10; ++i) {
      a += lines.Allow("netsh failed\n");
      if (i < 3) b += lines.Allow("other");
    }
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 3) << "each text has a burst of its own";
    EXPECT_TRUE(capture->Lines().empty()) << "the count waits for the end of the window";
    clock.Advance(std::chrono::seconds(10));
    EXPECT_EQ(
        capture->Lines(),
        std::vector<std::string>{"WARNING: 7 similar lines suppressed (repeated: netsh failed\n)"});
    // Lines that all differ pass; they push the texts seen longest ago out, and a text that
    // goes writes its count at once.
    for (int i = 0; i < 5; ++i) lines.Allow("late");
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(lines.Allow("page line " + std::to_string(i)));
    // The clock hasn't moved since "late" was first tried, so this report can't come from the end
    // of a window. Five tries less the burst of three give the 2.
    EXPECT_EQ(capture->Lines().back(), "WARNING: 2 similar lines suppressed (repeated: late)");
    EXPECT_EQ(capture->Lines().size(), 2u);
  }
  SetActive(std::make_shared<StdOutLogger>(7));
}

TEST_F(LoggerTest, RepeatedLinesAreHeldBackAboveDebugOnly) {
  setenv("LOG_LEVEL", "debug", 1);
  std::string out = CaptureStderr([] {
    auto l = TivoranLogger::Create(true);
    for (int i = 0; i < 20; ++i) {
      Debug("API: GET \"/networking/interfaces\"");
      Info("netsh failed");
    }
  });
  unsetenv("LOG_LEVEL");
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  // Both texts are logged 20 times in the same loop, so the level alone accounts for the different
  // counts.
  EXPECT_EQ(count("DEBUG: API: GET"), 20u) << "every request line of a debug log is written";
  EXPECT_EQ(count("INFO: netsh failed"), 10u);
}

TEST_F(LoggerTest, PriorityFromLogLevel) {
  struct Case {
    const char* level;
    bool debug_written;
  } cases[] = {{nullptr, false}, {"info", false}, {"DEBUG", false}, {"debug", true}};
  for (const auto& c : cases) {
    if (c.level)
      setenv("LOG_LEVEL", c.level, 1);
    else
      unsetenv("LOG_LEVEL");
    std::string out = CaptureStderr([] {
      auto l = TivoranLogger::Create(true);
      Debug("dbg-line");
      Info("info-line");
      Error("err", 1, 2);
    });
    // Only the exact lower-case word turns debug lines on: "DEBUG" behaves like "info" or an unset
    // variable.
    EXPECT_EQ(out.find("DEBUG: dbg-line") != std::string::npos, c.debug_written)
        << (c.level ? c.level : "unset");
    EXPECT_NE(out.find("INFO: info-line"), std::string::npos);
    // The arguments are joined with a space between the two numbers but none after the text, so
    // "err", 1, 2 becomes "err1 2".
    EXPECT_NE(out.find("ERROR: err1 2\n"), std::string::npos);
  }
}

TEST_F(LoggerTest, LinesBelowThePriorityAreNotFormatted) {
  int formatted = 0;
  // Priority 6 is the syslog number for info: debug lines, at 7, are dropped, while info and error
  // lines are written. Two of the four calls below may therefore format their argument.
  SetActive(std::make_shared<StdOutLogger>(6));
  std::string out = CaptureStderr([&] {
    Debugf("skipped %v", Counted{&formatted});
    Debug("skipped ", Counted{&formatted});
    Infof("kept %v", Counted{&formatted});
    Error("kept ", Counted{&formatted});
  });
  EXPECT_EQ(formatted, 2);
  EXPECT_EQ(out.find("skipped"), std::string::npos);
  EXPECT_NE(out.find("INFO: kept counted\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR: kept counted\n"), std::string::npos);
}

TEST_F(LoggerTest, ConsoleModeHasNoFileAndNoJob) {
  std::unique_ptr<TivoranLogger> l;
  CaptureStderr([&] { l = TivoranLogger::Create(true); });
  EXPECT_FALSE(l->HasFile());
  EXPECT_FALSE(l->HasCronJob());
  // Without a file, flushing, closing and stopping the job are harmless: both calls return no
  // error, and the stat below confirms that no file was created.
  EXPECT_FALSE(l->FlushLogFile());
  EXPECT_FALSE(l->CloseLogFile());
  l->StopCronJob();
  struct stat st {};
  EXPECT_NE(stat(l->LogFilePath().c_str(), &st), 0);
}

TEST_F(LoggerTest, FileTakesBothStreamsAndCleansOnlyAfterADay) {
  // From 01:30, the job runs at 04:00, 08:00, ... every day.
  FakeClock clock(kStart);
  auto l = FileLoggerInUtc(clock);
  ASSERT_TRUE(l->HasFile());
  ASSERT_TRUE(l->HasCronJob());
  printf("printed to stdout\n");
  // Text from printf waits in the stdio buffer, and without the flush the read below could miss
  // it. The logger's own lines need none, as they are written directly.
  fflush(stdout);
  struct stat st {};
  ASSERT_EQ(stat(l->LogFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string text = ReadFile(l->LogFilePath());
  EXPECT_NE(text.find(" INFO: Logger level:\n"), std::string::npos)
      << "unset LOG_LEVEL ends the line at the colon";
  EXPECT_NE(text.find(" INFO: Is logger in dev mode (logging to console):false\n"),
            std::string::npos);
  EXPECT_NE(text.find(" INFO: Log cleaning cron started successfully\n"), std::string::npos);
  EXPECT_NE(text.find("printed to stdout\n"), std::string::npos);

  // Runs at 04:00 ... 00:00 next day (22.5 h after the start): nothing is cleaned.
  for (int i = 0; i < 6; ++i) {
    // Waiting for a timer lets the job's loop settle on its next run before time moves on. The
    // first step of 150 minutes reaches 04:00, and five steps of four hours then reach midnight.
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(i == 0 ? minutes(150) : hours(4));
  }
  l->CleaningJob();  // a run at 23 h as well
  EXPECT_NE(ReadFile(l->LogFilePath()).find("printed to stdout"), std::string::npos);
  // 04:00 on the next day is more than a day after the start: the file is emptied.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(hours(4));
  std::string cleaned;
  // The run empties the file while it may be read: a read that began before the emptying ends
  // with the new file's tail behind the old head, so the wait is for the old head's going too.
  EXPECT_TRUE(testkit::WaitUntil([&] {
    cleaned = ReadFile(l->LogFilePath());
    return cleaned.find("printed to stdout") == std::string::npos &&
           cleaned.find("run from directory:") != std::string::npos;
  })) << cleaned;
  // 04:00 on the second day is 26.5 hours after the start. The Date message ends in a line feed of
  // its own, which is escaped, so the pattern wants a literal backslash and n before the real line
  // end. The warning line may or may not be there.
  EXPECT_TRUE(std::regex_search(
      cleaned,
      std::regex("^\\S+Z INFO: Log file cleaned successfully at: 2024-05-02 04:00:00 \\+0000 UTC\n"
                 "\\S+ INFO: Date: 2024-05-02T04:00:00Z\\\\n\n"
                 "\\S+ (WARNING: .*\n)?\\S+ INFO: server: \n")))
      << cleaned;
  // A line written right after the cleaning follows the banner.
  Info("after the cleaning");
  EXPECT_NE(ReadFile(l->LogFilePath()).find("INFO: after the cleaning"), std::string::npos);
  l->StopCronJob();
  EXPECT_FALSE(l->HasCronJob());
  EXPECT_NE(ReadFile(l->LogFilePath()).find("INFO: Stopping log cleaning cron job..."),
            std::string::npos);
  EXPECT_FALSE(l->FlushLogFile());
  EXPECT_FALSE(l->CloseLogFile());
}

TEST_F(LoggerTest, TheFileKeepsItsNewestLinesWithinItsBound) {
  FakeClock clock(kStart);
  setenv("TZ", "UTC", 1);
  tzset();
  utc_ = true;
  TivoranLogger::Options opts;
  // This clock is never advanced, so the daily cleaning can't be what shrinks the file; only the
  // size bound can.
  opts.clock = &clock;
  opts.max_file_bytes = 64u << 10;
  auto l = TivoranLogger::Create(false, opts);
  ASSERT_TRUE(l->HasFile());
  const std::string filler(400, 'x');
  struct stat st {};
  off_t last = 0;
  int cuts = 0;
  // A line is about 430 bytes, so 2000 of them come to some 13 times the bound and the file has to
  // be cut again and again. The number in each line makes it a different text, which keeps the
  // limit on repeated lines out of play.
  for (int i = 0; i < 2000; ++i) {
    Infof("line %d %s", i, filler);
    ASSERT_EQ(stat(l->LogFilePath().c_str(), &st), 0);
    ASSERT_LE(st.st_size, (64 << 10) + 1024) << "after line " << i;
    // A file smaller than after the previous line has been cut. The counter goes up only when the
    // size fell, and the text is read for the first cut alone.
    if (st.st_size < last && cuts++ == 0) {
      EXPECT_NE(ReadFile(l->LogFilePath())
                    .find("over its bound of 65536: the oldest lines were removed\n"),
                std::string::npos)
          << "the cut is told";
    }
    last = st.st_size;
  }
  EXPECT_GE(cuts, 10);
  const std::string text = ReadFile(l->LogFilePath());
  EXPECT_NE(text.find(" INFO: line 1999 " + filler + "\n"), std::string::npos);
  EXPECT_EQ(text.find(" INFO: line 0 "), std::string::npos);
  // Whole lines only: every one starts with its time stamp.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T\\S+ [A-Z]+: .*")))
        << line;
  // The same line over and over is counted, not written.
  for (int i = 0; i < 100; ++i) Error("netsh: no interface");
  const std::string after = ReadFile(l->LogFilePath());
  size_t repeats = 0;
  for (size_t at = 0; (at = after.find("ERROR: netsh: no interface\n", at)) != std::string::npos;
       ++at)
    ++repeats;
  EXPECT_EQ(repeats, 10u);
  EXPECT_FALSE(l->CloseLogFile());
}

TEST_F(LoggerTest, ABoundThatIsNoNumberFallsBackWithAWarning) {
  setenv("LOG_FILE_MAX_MB", "0", 1);
  auto l = TivoranLogger::Create(false);
  // The variable can go as soon as Create returns, because the bound has been settled and the
  // warning written by then.
  unsetenv("LOG_FILE_MAX_MB");
  EXPECT_NE(ReadFile(l->LogFilePath())
                .find("WARNING: LOG_FILE_MAX_MB \"0\" is not a positive number of MiB: the log "
                      "file is bounded at 32 MiB"),
            std::string::npos);
  EXPECT_FALSE(l->CloseLogFile());
}

TEST_F(LoggerTest, OverlappingCleaningRunsLoseNoLaterLine) {
  FakeClock clock(kStart);
  auto l = FileLoggerInUtc(clock);
  ASSERT_TRUE(l->HasCronJob());
  clock.Advance(hours(48));  // the scheduled run fires as well
  // Each run logs a line once it returns; a run that empties the file after another run has
  // returned loses that line.
  std::atomic<bool> go{false};
  // The threads spin on the flag until all eight exist, which makes their cleaning runs overlap as
  // far as possible instead of running one after another.
  std::vector<std::thread> runs;
  for (int i = 0; i < 8; ++i)
    runs.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      l->CleaningJob();
      Infof("run %d returned", i);
    });
  go = true;
  for (auto& t : runs) t.join();
  // Stopped before the file is read, so that the scheduled run doesn't change it during the check.
  l->StopCronJob();
  std::string text = ReadFile(l->LogFilePath());
  EXPECT_NE(text.find("Log file cleaned successfully"), std::string::npos) << text;
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(text.find("run " + std::to_string(i) + " returned"), std::string::npos) << text;
}

TEST(CronSchedule, NextTimes) {
  // Next works in local time, so the zone is fixed to make the expected seconds since the epoch
  // hold on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  auto at = [](int64_t t) { return std::chrono::system_clock::from_time_t(t); };
  auto s = CronSchedule::Parse("0 0 */4 * * *");
  ASSERT_TRUE(s.ok());
  struct Case {
    int64_t from, want;
  } cases[] = {
      {1714527000, 1714536000},  // 01:30 -> 04:00
      {1714536000, 1714550400},  // exactly 04:00 -> 08:00
      {1714607999, 1714608000},  // 23:59:59 -> 00:00 next day
  };
  for (auto c : cases) EXPECT_EQ(s->Next(at(c.from)), at(c.want)) << c.from;
  // Parsing accepts the 31st of February because each field is within its own range; it is the
  // search for a date that comes up empty.
  auto feb31 = CronSchedule::Parse("0 0 0 31 2 *");
  ASSERT_TRUE(feb31.ok());
  EXPECT_EQ(feb31->Next(at(1714527000)), std::nullopt);
  // In order: five fields instead of six, a second out of range, a weekday past 6, letters, a
  // range that runs backwards and a step of zero.
  for (const char* bad : {"0 0 */4 * *", "61 0 0 * * *", "0 0 0 * * 7", "a b c d e f",
                          "0 0 5-2 * * *", "0 0 */0 * * *"})
    EXPECT_FALSE(CronSchedule::Parse(bad).ok()) << bad;
  unsetenv("TZ");
  tzset();
}

TEST(Panic, LogsEmergAndEndsTheProcess) {
  // The call runs in a child process, since PanicText ends its process with status 2. The pattern
  // only has to occur somewhere in the child's standard error, so the "panic:" line that follows
  // the logged one doesn't disturb it.
  EXPECT_EXIT(Panicf("Couldn't get machine id: %v", NewError("no id")),
              ::testing::ExitedWithCode(2), "EMERG: Couldn't get machine id: no id\n");
}

// Hands out the prepared answers in order and records the words of each call. There must be an
// answer left for every call, as taking the front of an empty vector is undefined.
class ScriptedRunner : public util::CommandRunner {
 public:
  std::vector<util::CommandResult> answers;
  std::vector<std::vector<std::string>> calls;
  util::CommandResult Run(Duration, const std::vector<std::string>& words, bool) override {
    calls.push_back(words);
    auto r = answers.front();
    answers.erase(answers.begin());
    return r;
  }
};

TEST_F(LoggerTest, HelperLogsNeedsBothCommandsClean) {
  std::unique_ptr<TivoranLogger> l;
  CaptureStderr([&] { l = TivoranLogger::Create(true); });
  ScriptedRunner runner;
  auto* prev = util::SetCommandRunner(&runner);
  // Each answer holds output, error text and error. In the first case the two outputs are joined
  // by one more line feed, which gives the blank line. In the second, error text alone counts as
  // failure although the error is nil, and the single answer means the second command must not be
  // run. In the third, the good output of the first command is discarded too.
  struct Case {
    std::vector<util::CommandResult> answers;
    std::string want;
    std::string logged;
  } cases[] = {
      {{{"SSID 1 : home\n", "", {}}, {"tunnel report\n", "", {}}},
       "SSID 1 : home\n\ntunnel report\n",
       ""},
      {{{"SSID 1 : home\n", "warning: location", {}}},
       "",
       "error on 'netsh windows helper logs': <nil>, warning: location"},
      {{{"ok", "", {}}, {"", "denied", NewError("exit status 1")}},
       "",
       "Error while running wg_report.ps1: denied, exit status 1"},
  };
  for (auto& c : cases) {
    runner.answers = c.answers;
    runner.calls.clear();
    std::string got;
    std::string logs = CaptureStderr([&] { got = l->HelperLogs(); });
    EXPECT_EQ(got, c.want);
    if (!c.logged.empty()) {
      EXPECT_NE(logs.find("ERROR: " + c.logged), std::string::npos) << logs;
    }
    EXPECT_EQ(runner.calls[0],
              (std::vector<std::string>{"netsh.exe", "wlan", "show", "networks", "mode=Bssid"}));
    if (runner.calls.size() > 1) {
      EXPECT_EQ(runner.calls[1],
                (std::vector<std::string>{"powershell", "-ExecutionPolicy", "Bypass", "-File",
                                          dir_ + "/wg_report.ps1"}));
    }
  }
  // The runner is a local object, so the previous one has to be back in place before this function
  // returns.
  util::SetCommandRunner(prev);
}

}  // namespace
}  // namespace tv::logger
