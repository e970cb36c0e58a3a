/*
 * Checks canonical names, replacement by Set and the size estimate against sums worked out by
 * hand.
 */
#include "speedtest/utils/httpx/header.h"

#include <gtest/gtest.h>

namespace tv::speedtest::httpx {
namespace {

TEST(SpeedtestHeaderTest, CanonicalNames) {
  EXPECT_EQ(CanonicalHeaderKey("x-test-token"), "X-Test-Token");
  EXPECT_EQ(CanonicalHeaderKey("USER-AGENT"), "User-Agent");
  EXPECT_EQ(CanonicalHeaderKey("x-real-ip"), "X-Real-Ip");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
  Header h;
  h.Set("content-type", "a");
  // Both spellings meet in one key, so the second Set replaces the first.
  h.Set("Content-Type", "b");
  EXPECT_EQ(h.Fields().size(), 1u);
  EXPECT_EQ(h.Get("CONTENT-TYPE"), "b");
}

TEST(SpeedtestHeaderTest, SizeEstimate) {
  Header empty;
  EXPECT_EQ(GetRequestHeaderSizeApproximate(empty), 200);
  Header h;
  h.Set("Accept-Encoding", "identity");
  // 200 + 15 for the name + 2 + 8 for the value + 2 = 227.
  EXPECT_EQ(GetRequestHeaderSizeApproximate(h), 227);
  // Download with a token of T characters: 243 + T.
  h.Set("x-test-token", "abcde");
  // The new line adds 12 + 2 + 5 + 2 = 21 to the 227 before, giving 248.
  EXPECT_EQ(GetRequestHeaderSizeApproximate(h), 243 + 5);
  // An empty value still counts its line.
  Header ua;
  ua.Set("User-Agent", "");
  EXPECT_EQ(GetRequestHeaderSizeApproximate(ua), 214);
}

}  // namespace
}  // namespace tv::speedtest::httpx
