/*
 * Checks how page-supplied fetch and socket settings become specs, without opening a connection.
 * Each case passes JSON to parseFetch or parseSocket and reads the returned variant, which holds
 * either the spec or an error text. Error texts are compared whole, so rewording one in the parser
 * means changing it here too.
 */
#include "plugins/requests.h"

#include <gtest/gtest.h>

namespace tivoran::shell {
namespace {

// Every setting lookup answers nullopt, so the scope rests on its defaults and the machine's
// environment cannot change a result.
permissions::HttpScope scope() {
  return permissions::HttpScope::fromSettings([](const char*) { return std::nullopt; },
                                              [](const std::string&) {});
}

TEST(Requests, Fetch) {
  // Returns an empty spec after recording the failure, because std::get on the wrong alternative
  // would throw and hide the parser's text.
  auto ok = [](Json config) {
    auto r = parseFetch(config, scope());
    if (auto* e = std::get_if<std::string>(&r)) {
      ADD_FAILURE() << *e;
      return FetchSpec{};
    }
    return std::get<FetchSpec>(r);
  };
  FetchSpec s = ok({{"method", "post"},
                    {"url", "http://127.0.0.1:63150/log/"},
                    {"headers", Json::array({Json::array({"X-Tivoran-Client", "1"}),
                                             Json::array({"Authorization", "Bearer t"})})},
                    {"data", "{}"}});
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.url.canonical, "http://127.0.0.1:63150/log/");
  EXPECT_EQ(s.headers, (Headers{{"X-Tivoran-Client", "1"}, {"Authorization", "Bearer t"}}));
  EXPECT_EQ(s.body, "{}");
  // Headers may also come as an object. Without a method the result is GET, and without data the
  // body stays unset rather than empty.
  s = ok({{"url", "http://127.0.0.1:63150/sso/user"}, {"headers", {{"Accept", "*/*"}}}});
  EXPECT_EQ(s.method, "GET");
  EXPECT_FALSE(s.body.has_value());
  EXPECT_EQ(s.headers, (Headers{{"Accept", "*/*"}}));

  struct Bad {
    Json config;
    std::string error;
  };
  // The scope error names scheme and host but drops the path /x. The lower-case host row shows
  // that reserved names match in any case and are echoed as sent.
  const Bad bad[] = {
      {{{"url", "https://account.lab.test/x"}},
       "url not allowed on the configured scope: https://account.lab.test"},
      {{{"url", 5}}, "url must be a text"},
      {{{"url", "http://127.0.0.1:63150/"}, {"method", "GET /x HTTP/1.1\r\n"}}, "invalid method"},
      {{{"url", "http://127.0.0.1:63150/"}, {"headers", {{"X-A", "1\r\nHost: evil"}}}},
       "invalid value of header X-A"},
      {{{"url", "http://127.0.0.1:63150/"}, {"headers", {{"Bad Name", "1"}}}},
       "invalid header name"},
      {{{"url", "http://127.0.0.1:63150/"}, {"headers", {{"Content-Length", "5"}}}},
       "header Content-Length is set by the client"},
      {{{"url", "http://127.0.0.1:63150/"}, {"headers", {{"host", "localhost"}}}},
       "header host is set by the client"},
      {{{"url", "http://127.0.0.1:63150/"}, {"headers", Json::array({"X-A"})}},
       "headers must be name-value pairs"},
      {{{"url", "http://127.0.0.1:63150/"}, {"data", 5}}, "data must be a text"},
      {{{"url", "http://127.0.0.1:63150/"}, {"connectTimeout", -1}},
       "connectTimeout must be a whole number of milliseconds"},
      {Json::array(), "clientConfig must be a map"},
  };
  for (const Bad& b : bad) {
    auto r = parseFetch(b.config, scope());
    // Must be an ASSERT: the next line's std::get would throw if the config had been accepted.
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << b.config;
    EXPECT_EQ(std::get<std::string>(r), b.error);
  }
}

TEST(Requests, Socket) {
  auto r = parseSocket("ws://127.0.0.1:63150/ws",
                       {{"headers", Json::array({Json::array({"Authorization", "Bearer t"})})}});
  ASSERT_TRUE(std::holds_alternative<SocketSpec>(r));
  EXPECT_EQ(std::get<SocketSpec>(r).url.canonical, "ws://127.0.0.1:63150/ws");
  EXPECT_EQ(std::get<SocketSpec>(r).headers, (Headers{{"Authorization", "Bearer t"}}));
  // A null config is accepted and means no extra headers.
  EXPECT_TRUE(std::holds_alternative<SocketSpec>(parseSocket("wss://a.test/ws", nullptr)));
  // Wrong scheme, user name in the address and a space in the host all give one text.
  for (const char* bad : {"http://127.0.0.1:63150/ws", "ws://u@127.0.0.1/ws", "ws://a b/"}) {
    EXPECT_EQ(std::get<std::string>(parseSocket(bad, nullptr)), "url must be a ws or wss address");
  }
  EXPECT_EQ(
      std::get<std::string>(parseSocket("ws://127.0.0.1:63150/ws", {{"headers", {{"A", "x\ny"}}}})),
      "invalid value of header A");
}

}  // namespace
}  // namespace tivoran::shell
