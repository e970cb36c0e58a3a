#include "speedtest/client/http/errors.h"

#include <gtest/gtest.h>

#include "speedtest/client/http/client.h"
#include "speedtest/client/http/user_agent.h"

namespace tv::speedtest::http {
namespace {

TEST(SpeedtestErrorsTest, StatusErrorIsJoinedAndSearchable) {
  Error err = HttpStatusError(404, "x");
  EXPECT_EQ(err.Message(), "HTTP Request Failed\nHTTP Request FAILED with 404 : 'x'");
  EXPECT_TRUE(err.Is(RestRequestFailedError()));
  EXPECT_FALSE(err.Is(IOError()));
  // A caller finds the status through further wrapping and joining.
  Error outer = Join({IOError(), Wrap(err, "worker")});
  ASSERT_NE(outer.As<RestHttpError>(), nullptr);
  EXPECT_EQ(outer.As<RestHttpError>()->Code, 404);
  EXPECT_EQ(outer.As<RestHttpError>()->Body, "x");
}

// An error page of megabytes reaches logs and answers as a short text.
TEST(SpeedtestErrorsTest, AnOutsideBodyIsCutInTheError) {
  const std::string page = "\xC3\xA9" + std::string(8 << 20, 'x');
  Error e = HttpStatusError(502, page);
  const std::string kept = "\xC3\xA9" + std::string(RestHttpError::kBodyKept - 2, 'x');
  EXPECT_EQ(e.As<RestHttpError>()->Body, kept + "... (8388610 bytes)");
  EXPECT_LT(e.Message().size(), 700u);
  EXPECT_EQ(HttpStatusError(502, "short").As<RestHttpError>()->Body, "short");
  // A cut never splits a UTF-8 sequence: "a" then two-byte letters, cut before byte 512.
  std::string letters = "a";
  for (int i = 0; i < 300; ++i) letters += "\xC3\xA9";
  EXPECT_EQ(HttpStatusError(500, letters).As<RestHttpError>()->Body,
            letters.substr(0, 511) + "... (601 bytes)");
}

TEST(SpeedtestErrorsTest, FixedErrorTexts) {
  EXPECT_EQ(IOError().Message(), "Failed due to io/network issues.");
  EXPECT_EQ(RestRequestCreationError().Message(), "Failed to create HTTP Request");
  EXPECT_EQ(RestRequestFailedError().Message(), "HTTP Request Failed");
  EXPECT_EQ(RestResponseBodyError().Message(), "Failed to process HTTP Response body.");
}

TEST(SpeedtestErrorsTest, ReadResponseHttpErrorByStatus) {
  struct Case {
    int status;
    bool fails;
  } cases[] = {{199, true}, {200, false}, {204, false}, {299, false},
               {300, true}, {404, true},  {500, true}};
  for (const auto& c : cases) {
    Response r;
    r.status = c.status;
    r.body = "b";
    Error err = ReadResponseHttpError(r);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.status;
    if (c.fails) {
      ASSERT_NE(err.As<RestHttpError>(), nullptr);
      EXPECT_EQ(err.As<RestHttpError>()->Code, c.status);
    }
  }
  // An error answer whose body could not be read gives the read error alone.
  Response cut;
  cut.status = 500;
  Error read_err = NewError("connection reset");
  cut.body_error = read_err;
  EXPECT_EQ(ReadResponseHttpError(cut), read_err);
  // A success leaves its body alone, even when reading it failed.
  cut.status = 200;
  EXPECT_FALSE(ReadResponseHttpError(cut));
}

TEST(SpeedtestUserAgentTest, PartsJoinedByOneBlank) {
  EXPECT_EQ(GetRestUserAgentHeader({}), "");
  EXPECT_EQ(GetRestUserAgentHeader({{"a", "1"}}), "a/1");
  EXPECT_EQ(GetRestUserAgentHeader({{"a", "1"}, {"b", "2"}}), "a/1 b/2");
  EXPECT_EQ(DefaultUserAgent(), "not_set-windows-amd64/not_set");
}

}  // namespace
}  // namespace tv::speedtest::http
