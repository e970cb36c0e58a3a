/*
 * Pins down how errors are wrapped, joined and searched, how a Result behaves with and without a
 * value, and what the format helpers print. The error tests build small trees with Join and Wrap,
 * then search them by identity with Is, by type with As and by errno with ErrnoOf. The death tests
 * run the failing access in a child process, so its abort does not end the test run.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "clock.h"
#include "format.h"

namespace tv {
namespace {

// A node type known only to these tests, so As has a type to search for and a field that proves
// the right node came back.
class StatusError : public ErrorNode {
 public:
  explicit StatusError(int code) : code(code) {}
  std::string Message() const override { return "status " + std::to_string(code); }
  int code;
};

TEST(Error, IsAndAsSearchWrappedAndJoined) {
  Error fixed = NewError("request failed");
  Error typed(std::make_shared<StatusError>(404));
  // The empty Error in the middle adds no line: three entries give a message of two lines.
  Error joined = Join({fixed, Error(), typed});
  Error wrapped = Wrap(joined, "outer");

  EXPECT_EQ(joined.Message(), "request failed\nstatus 404");
  EXPECT_TRUE(wrapped.Is(fixed));
  EXPECT_FALSE(wrapped.Is(NewError("request failed"))) << "identity, not text, decides";
  ASSERT_NE(wrapped.As<StatusError>(), nullptr);
  EXPECT_EQ(wrapped.As<StatusError>()->code, 404);
  EXPECT_FALSE(Join({Error(), Error()}));
  // Wrapping no error gives no error, so an outcome can be wrapped without a check first.
  EXPECT_FALSE(Wrap(Error(), "x"));
  EXPECT_EQ(Join({fixed}), fixed);
}

TEST(Error, SystemErrorsKeepTheirErrno) {
  Error missing = Wrap(ErrnoError("open /nowhere", ENOENT), "load settings");
  EXPECT_EQ(ErrnoOf(missing), ENOENT);
  // As yields the inner node, so its text lacks the "load settings" that Wrap added outside it.
  EXPECT_EQ(missing.As<SysError>()->Message(), "open /nowhere: No such file or directory");
  // The first branch carries no errno; the search has to go on past it to reach EIO.
  EXPECT_EQ(ErrnoOf(Join({NewError("other"), ErrnoError("read x", EIO)})), EIO);
  EXPECT_EQ(ErrnoOf(NewError("open /nowhere: No such file or directory")), 0)
      << "the text alone says nothing";
  EXPECT_EQ(ErrnoOf(Error()), 0);
}

TEST(Result, HoldsAValueOrAnError) {
  Result<std::string> value(std::string("text"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "text");
  EXPECT_EQ(value->size(), 4u);
  EXPECT_FALSE(value.error());

  Error fixed = NewError("no such file");
  Result<std::string> failed(fixed);
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().Is(fixed));
  EXPECT_EQ(failed.value_or("fallback"), "fallback");

  // A result made from no error is not a success without a value.
  Result<int> empty{Error()};
  EXPECT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error());
}

TEST(ResultDeathTest, ValueWithoutAValueAbortsWithTheErrorsText) {
  Result<int> failed(NewError("open /nowhere: No such file or directory"));
  EXPECT_DEATH((void)failed.value(), "without a value: open /nowhere: No such file or directory");
  // Both operators abort like value() does, with the error's text in the output.
  EXPECT_DEATH((void)*failed, "open /nowhere");
  const Result<std::string> text(NewError("bad input"));
  EXPECT_DEATH((void)text->size(), "bad input");
}

TEST(Format, GoStyleVerbs) {
  struct Case {
    std::string got, want;
  };
  std::vector<std::string> words = {"id", "-u"};
  Case cases[] = {
      {Sprintf("running '%s' for %s", words, seconds(10)), "running '[id -u]' for 10s"},
      {Sprintf("%v|%d|%5d|%-4d|%03d", 7, -7, 42, 1, 5), "7|-7|   42|1   |005"},
      {Sprintf("%x %X %02x", 255, 255, 10), "ff FF 0a"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%.2f %v %v %v", 3.14159, 2.5, 1e6, 1e-5), "3.14 2.5 1e+06 1e-05"},
      {Sprintf("%v %s", Error(), NewError("boom")), "<nil> boom"},
      {Sprintf("100%% %d", 1), "100% 1"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprint("Logger level:", "debug"), "Logger level:debug"},
      {Sprint("Is logger in dev mode (logging to console):", false),
       "Is logger in dev mode (logging to console):false"},
      {Sprint(1, 2, "x", 3), "1 2x3"},
      {DurationString(milliseconds(1500)), "1.5s"},
      {DurationString(milliseconds(250)), "250ms"},
      {DurationString(hours(1) + minutes(2) + seconds(3)), "1h2m3s"},
      {DurationString(Duration::zero()), "0s"},
  };
  // EXPECT_EQ does not stop the test, so one wrong row still lets the later rows be compared.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace tv
