// For tests: the lab's fake account service and token refresh (lab/account/fake_account.py)
// on 127.0.0.1 and a port the system picks, with a throwaway CA made for the run, and what it
// received.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "io/test_ca.h"
#include "kit/json.h"
#include "kit/testing/process.h"
#include "kit/testing/temp_dir.h"

namespace tv::sso::testing {

struct SeenRequest {
  std::string method, path, authorization, contentType, body;
  static constexpr auto JsonFields() {
    using json::Field;
    return std::make_tuple(Field("method", &SeenRequest::method), Field("path", &SeenRequest::path),
                           Field("authorization", &SeenRequest::authorization),
                           Field("contentType", &SeenRequest::contentType),
                           Field("body", &SeenRequest::body));
  }
};

class FakeAccountServer {
 public:
  // `access` and `refresh` are the tokens the fake knows from the start.
  FakeAccountServer(const std::string& access, const std::string& refresh) {
    if (!https::testing::MakeTestCa(dir_, true)) return;
    if (!server_.Start({"python3", std::string(TV_SOURCE_DIR) + "/lab/account/fake_account.py",
                        "--cert", dir_ + "/srv.pem", "--key", dir_ + "/srv.key", "--log", Log(),
                        "--access", access, "--refresh", refresh}))
      return;
    port_ = server_.ReadPort();
    ok_ = port_ != 0;
  }
  FakeAccountServer(const FakeAccountServer&) = delete;
  FakeAccountServer& operator=(const FakeAccountServer&) = delete;

  bool ok() const { return ok_; }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string CaPath() const { return dir_ + "/ca.pem"; }
  // A CA that did not sign the server's certificate.
  std::string OtherCaPath() const { return dir_ + "/other.pem"; }

  // Points the service's settings at this fake.
  void UseInEnvironment() const {
    setenv("TIVORAN_ACCOUNT_SERVER", Base().c_str(), 1);
    setenv("TIVORAN_SERVER", Base().c_str(), 1);
    setenv("TIVORAN_CA_BUNDLE", CaPath().c_str(), 1);
  }

  std::vector<SeenRequest> Requests() const {
    std::vector<SeenRequest> seen;
    std::ifstream in(Log());
    for (std::string line; std::getline(in, line);) {
      SeenRequest r;
      if (!json::Decode(line, r)) seen.push_back(r);
    }
    return seen;
  }
  size_t Count(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : Requests()) n += r.path == path;
    return n;
  }
  void ClearRequests() const { std::ofstream(Log(), std::ios::trunc); }

 private:
  std::string Log() const { return dir_ + "/requests.log"; }
  testkit::TempDir tmp_{"tv-account"};
  std::string dir_ = tmp_.path();
  testkit::TestProcess server_;
  int port_ = 0;
  bool ok_ = false;
};

inline constexpr char kProfilePath[] = "/api/sso/v1/user/self";
inline constexpr char kRefreshPath[] = "/auth/sso/desktop/refresh";

}  // namespace tv::sso::testing
