/*
 * Tests path cleaning, the loopback host check, handler registration and Route's decisions,
 * without any network. The routing tests build a request that passes the host, header and token
 * checks, so that a refusal comes from the target under test. An Error converts to true when
 * something failed, so EXPECT_FALSE around Handle means the registration worked.
 */
#include "daemon/api/router.h"

#include <gtest/gtest.h>

#include "daemon/auth/auth.h"

namespace tv::api {
namespace {

// Each row gives a raw path and its cleaned form. The last two show that only the exact segments
// "." and ".." are special: "..." and "..b" are ordinary names.
TEST(CleanPathTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"x", "/x"},
      {"/log/", "/log/"},
      {"//networking/interfaces", "/networking/interfaces"},
      {"/a//b///c/", "/a/b/c/"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../../a", "/a"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/a/.../b", "/a/.../b"},
      {"/a/..b/", "/a/..b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// The accepted rows cover each loopback spelling with and without a port, even an empty port. The
// refused rows include near misses: a trailing dot, another 127.x address, a port that is no
// number, a user name, an escaped letter.
TEST(IsLoopbackHostTest, Table) {
  struct Case {
    std::string host;
    bool want;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:63150", true},
      {"localhost", true},
      {"localhost:1", true},
      {"localhost:", true},
      {"[::1]:63150", true},
      {"[::1]", true},
      {"::1", true},
      {"", false},
      {"LOCALHOST:63150", false},
      {"localhost.", false},
      {"localhost.:80", false},
      {"127.0.0.2:80", false},
      {"192.168.1.10:63150", false},
      {"example.com", false},
      {"[::1]x", false},
      {"[::2]:80", false},
      {"127.0.0.1:80:80", false},
      {"::1:80", false},
      {"127.0.0.1:http", false},
      {"x@127.0.0.1:80", false},
      {"local%68ost:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.want) << c.host;
}

TEST(RouterTest, HandlersReplaceTheirTableEntryOnly) {
  Router r;
  EXPECT_FALSE(r.Handle("POST", "/secrets/update", [](const Request&) { return Response{}; }));
  EXPECT_FALSE(r.Handle("", "/sso/user", [](const Request&) { return Response{}; }));
  // Fails because the table has this path for POST only; the method is part of the key.
  EXPECT_TRUE(r.Handle("GET", "/secrets/update", [](const Request&) { return Response{}; }));
  EXPECT_TRUE(r.Handle("POST", "/secrets/other", [](const Request&) { return Response{}; }));
  // The entry exists, but it belongs to the WebSocket channel and takes no handler.
  EXPECT_TRUE(r.Handle("", "/ws", [](const Request&) { return Response{}; }));
}

TEST(RouterTest, VariablesAndUnbuiltRoutes) {
  Router r;
  std::string seen;
  // The handler writes what it saw into seen, which shows that the path variable and the query
  // both reached it.
  ASSERT_FALSE(r.Handle("GET", "/networking/topology/{ip}", [&](const Request& q) {
    seen = q.Var("ip") + "|" + q.query();
    return JsonResponse(200, ApiError{"x"});
  }));
  auto a = auth::Authenticator::WithToken("t0ken");
  // Supplies the loopback host, a client header that is not empty and the token that the
  // authenticator was built with.
  auto make = [](std::string target) {
    RawRequest req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:1");
    req.set("X-Tivoran-Client", "1");
    req.set(http::field::authorization, "Bearer t0ken");
    return req;
  };
  auto req = make("/networking/topology/10.0.0.1?x=1");
  auto out = r.Route(req, *a);
  ASSERT_EQ(out.kind, Router::Outcome::kHandler);
  // Request keeps a reference to req, so req must stay alive while the handler runs.
  Request view(req, out.path, out.query, out.vars);
  Response resp = (*out.handler)(view);
  EXPECT_EQ(seen, "10.0.0.1|x=1");
  EXPECT_EQ(resp.body, R"({"error":"x"})");

  // Escapes are decoded before matching (either case of digits); a broken one is refused.
  auto decoded = make("/networking/topology/%31%30.0.0.%3a");
  // %31 is "1", %30 is "0" and %3a is ":", so the variable reads "10.0.0.:". The router does not
  // check that it is an address; that is left to the handler.
  out = r.Route(decoded, *a);
  ASSERT_EQ(out.kind, Router::Outcome::kHandler);
  EXPECT_EQ(out.vars["ip"], "10.0.0.:");
  for (std::string broken : {"/networking/topology/%", "/networking/topology/%4", "/a%zz"}) {
    auto bad = make(broken);
    Router::Outcome refused = r.Route(bad, *a);
    EXPECT_EQ(refused.response.status, 400u) << broken;
    EXPECT_EQ(refused.response.body, "400 Bad Request") << broken;
  }
  // An escaped slash is decoded before matching, so it does not fit a variable.
  auto escaped = make("/networking/topology/a%2Fb");
  // Once decoded, the path has one segment more than the template, so the sizes differ and no
  // entry matches.
  EXPECT_EQ(r.Route(escaped, *a).response.status, 404u);
  auto empty = make("/networking/topology/");
  // The trailing slash leaves an empty last segment, which a variable does not accept.
  EXPECT_EQ(r.Route(empty, *a).response.status, 404u);

  auto unbuilt = make("/ping/combined");
  out = r.Route(unbuilt, *a);
  ASSERT_EQ(out.kind, Router::Outcome::kHandler);
  Request v2(unbuilt, out.path, out.query, out.vars);
  // No handler was registered for this route, so the placeholder from Add answers. Routing itself
  // succeeds, hence kHandler above.
  resp = (*out.handler)(v2);
  EXPECT_EQ(resp.status, 501u);
  EXPECT_EQ(resp.body, R"({"error":"not implemented"})");
}

// The scheme of an absolute-form target is matched in any case, reading only the target's own
// bytes: a target that is the scheme alone ends its allocation right there (the sanitizer build
// tells a read past it).
TEST(RouterTest, AbsoluteTargetsInAnyCase) {
  Router r;
  auto a = auth::Authenticator::WithToken("t0ken");
  // status is compared only for kAnswer rows and path only for the others; the unused field holds
  // 0 or "". In the first two rows nothing follows the scheme, so the path becomes "/", which has
  // no route: 404 comes before the host check.
  struct Case {
    std::string target;
    Router::Outcome::Kind kind;
    unsigned status;  // of an answer
    std::string path;
  } cases[] = {
      {"htTp://", Router::Outcome::kAnswer, 404, ""},
      {"HTTPS://", Router::Outcome::kAnswer, 404, ""},
      {"hTtP://127.0.0.1:1/ping/combined", Router::Outcome::kHandler, 0, "/ping/combined"},
      {"HTTP://evil.example/ping/combined", Router::Outcome::kAnswer, 403, ""},
  };
  for (const Case& c : cases) {
    RawRequest req{http::verb::get, c.target, 11};
    // The Host header is a loopback one in every row, so the 403 in the last row shows that the
    // target's own authority is checked in its place.
    req.set(http::field::host, "127.0.0.1:1");
    req.set("X-Tivoran-Client", "1");
    req.set(http::field::authorization, "Bearer t0ken");
    Router::Outcome out = r.Route(req, *a);
    ASSERT_EQ(out.kind, c.kind) << c.target;
    if (c.kind == Router::Outcome::kAnswer)
      EXPECT_EQ(out.response.status, c.status) << c.target;
    else
      EXPECT_EQ(out.path, c.path) << c.target;
  }
}

}  // namespace
}  // namespace tv::api
