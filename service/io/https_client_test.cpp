/*
 * Sends real TLS requests to a Python server on the loopback address, whose certificate comes from
 * a CA made for the run. The server starts once for the suite, and the request's path picks its
 * behaviour: a large body, a long delay, a 404 or an echo of the Authorization header. It reports
 * by printed lines, first its port and later the arrival of a slow request, so they must be read
 * in that order. Both tests assert `ok` first, as without a running server their results would
 * mean nothing.
 */
#include "io/https_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "io/test_ca.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"

namespace tv::https {
namespace {

// A throwaway CA and an HTTPS server on 127.0.0.1, made for this test run.
class HttpsServer {
 public:
  // A failed step does not stop the later ones; `ok` ends true only when the CA was made, the
  // script started and a port was read.
  HttpsServer() {
    ok = testing::MakeTestCa(dir);
    std::ofstream(dir + "/server.py") << R"PY(
import http.server, ssl, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == '/big':
            body = b'x' * 200000
        elif self.path == '/slow':
            print('slow', flush=True); time.sleep(30); body = b'late'
        else:
            body = b'hello ' + self.headers.get('Authorization', '').encode()
        self.send_response(404 if self.path == '/missing' else 200)
        self.send_header('X-Test', 'yes'); self.send_header('Content-Length', str(len(body))); self.end_headers()
        self.wfile.write(body)
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";
    if (!server.Start({"python3", dir + "/server.py", dir + "/srv.pem", dir + "/srv.key"}))
      ok = false;
    // The script prints its port after the listening socket is bound, so requests sent from here
    // on can connect even before serve_forever runs.
    port = server.ReadPort();
    if (port == 0) ok = false;
  }
  // The certificate names this IP address in its subjectAltName, so the host check passes. `path`
  // must begin with a slash, as it directly follows the port.
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  // Must stay above `dir`, which copies its path: members are initialised in the order of their
  // declaration.
  testkit::TempDir tmp{"tv-https"};
  std::string dir = tmp.path();
  bool ok = false;
  testkit::TestProcess server;
  int port = 0;
};

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new HttpsServer(); }
  static void TearDownTestSuite() { delete server; }
  static HttpsServer* server;
};
HttpsServer* ClientTest::server = nullptr;

TEST_F(ClientTest, VerifiesAgainstTheConfiguredBundleOnly) {
  ASSERT_TRUE(server->ok);
  Options trusted;
  trusted.ca_bundle = server->dir + "/ca.pem";
  Client client(trusted);
  auto ctx = Context::Background();
  auto r = client.Do(ctx, {"GET", server->Url("/ok"), {{"Authorization", "Bearer acc"}}, ""});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello Bearer acc");
  // Sent as X-Test, so this lookup also covers names that differ in case.
  EXPECT_EQ(r->HeaderValue("x-test"), "yes");
  auto missing = client.Do(ctx, {"GET", server->Url("/missing"), {}, ""});
  ASSERT_TRUE(missing.ok()) << "a status is an answer, not a transport error";
  EXPECT_EQ(missing->status, 404);

  // An unknown CA is refused; a probe client that skips verification changes no other client.
  Options system_bundle;
  system_bundle.ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
  Client strict(system_bundle);
  Options probe;
  probe.verify = false;
  Client lan_probe(probe);
  EXPECT_FALSE(strict.Do(ctx, {"GET", server->Url("/ok?token=secret"), {}, ""}).ok());
  EXPECT_TRUE(lan_probe.Do(ctx, {"GET", server->Url("/ok"), {}, ""}).ok());
  // Repeated after the probe has reached the same host and port, so a setting or connection
  // leaking from that client would show up here as a success.
  auto again = strict.Do(ctx, {"GET", server->Url("/ok?token=secret"), {}, ""});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message().find("secret"), std::string::npos)
      << "the query stays out of error texts";
}

TEST_F(ClientTest, BoundsBodiesAndHonoursCancellationAndIgnoresProxies) {
  ASSERT_TRUE(server->ok);
  Options o;
  o.ca_bundle = server->dir + "/ca.pem";
  // Half of the 200000 bytes that /big sends; the default of 16 MiB would let that body through.
  o.max_body = 100000;
  Client client(o);
  auto ctx = Context::Background();
  auto big = client.Do(ctx, {"GET", server->Url("/big"), {}, ""});
  EXPECT_EQ(big.error(), ErrBodyTooLarge());

  // curl reads either spelling, so both are set, and a client obeying them would try port 1
  // instead of the server.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  EXPECT_TRUE(client.Do(ctx, {"GET", server->Url("/ok"), {}, ""}).ok())
      << "proxy settings of the environment are not used";
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");

  auto [c, cancel] = WithCancel(ctx);
  // Cancelled once the request is in flight: the server tells when it has it.
  std::thread t([cancel = cancel] {
    EXPECT_EQ(server->server.ReadLine(), std::optional<std::string>("slow"));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto slow = client.Do(c, {"GET", server->Url("/slow"), {}, ""});
  t.join();
  EXPECT_EQ(slow.error(), Canceled());
  // The handler sleeps for 30 seconds, so a return within 10 comes from the cancellation and not
  // from the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A deadline that passes during the request ends it with the deadline error, whichever of
  // curl's timer and the context's fires first.
  for (int ms : {1, 50, 150}) {
    auto [d, release] = WithTimeout(ctx, std::chrono::milliseconds(ms));
    EXPECT_EQ(client.Do(d, {"GET", server->Url("/slow"), {}, ""}).error(), DeadlineExceeded())
        << ms;
    release();
  }
}

}  // namespace
}  // namespace tv::https
