// The key pair, the checks of the console's values, the configuration text and its file.
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/test_util.h"
#include "wireguard-keys/wgtypes.h"

namespace tv::wayspan {
namespace {

using testing::Failed;
using testing::Ok;
using testing::ScState;

// The key is 44 characters long, so the text that RefusedValues appends to it begins at byte 44,
// the position its expected error names.
const std::string kServerKey = "hB7kD04eLpyiHAsm3TQ5wmvPO5LsQuIXCbpL2lR8o1w=";

TEST(WgValues, AcceptedValuesAreNormalised) {
  auto v = validateWgValues("10.8.0.2", "10.8.0.5", 24,
                            {"1.1.1.1", "2001:DB8:0:0:0:0:0:1", "dns.example.com."}, kServerKey);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->serverKey, kServerKey);
  EXPECT_EQ(v->addresses, (std::vector<std::string>{"10.8.0.2", "10.8.0.5/24"}))
      << "the tunnel address is not masked";
  // The IPv6 server is shortened and put in lower case, while the hostname keeps its final dot.
  EXPECT_EQ(v->dns, (std::vector<std::string>{"1.1.1.1", "2001:db8::1", "dns.example.com."}));

  // The masks include both ends of the range, 0 with 32 or 128. A zone is dropped from the tunnel
  // address but kept on the client's, and an IPv4-mapped address takes IPv6 masks such as 120. In
  // the last case the run of four zero groups is shortened and the run of two is not.
  struct Case {
    std::string client, tunnel;
    int64_t mask;
    std::vector<std::string> addresses;
  } cases[] = {
      {"10.8.0.2", "10.8.0.1", 0, {"10.8.0.2", "10.8.0.1/0"}},
      {"10.8.0.2", "10.8.0.1", 32, {"10.8.0.2", "10.8.0.1/32"}},
      {"FD00:0:0:1:0:0:0:2", "fd00::0:1", 128, {"fd00:0:0:1::2", "fd00::1/128"}},
      {"2001:db8:0:1:1:1:1:1", "fe80::1%tvwg0", 64, {"2001:db8:0:1:1:1:1:1", "fe80::1/64"}},
      {"fe80::2%eth0", "::ffff:10.8.0.1", 120, {"fe80::2%eth0", "::ffff:10.8.0.1/120"}},
      {"2001:0:0:1:0:0:0:0", "1::", 1, {"2001:0:0:1::", "1::/1"}},
  };
  for (const auto& c : cases) {
    auto r = validateWgValues(c.client, c.tunnel, c.mask, {}, kServerKey);
    ASSERT_TRUE(r.ok()) << c.client << " " << r.error().Message();
    EXPECT_EQ(r->addresses, c.addresses) << c.client;
    // An empty DNS list is no error and stays empty.
    EXPECT_TRUE(r->dns.empty());
  }
}

// The console's values go into a file of "Key = Value" lines: nothing that could end a line, or
// is otherwise not what it claims to be, passes.
TEST(WgValues, RefusedValues) {
  struct Case {
    std::string client, tunnel;
    int64_t mask;
    std::vector<std::string> dns;
    std::string key, error;
  } cases[] = {
      {"10.8.0.2",
       "10.8.0.1",
       24,
       {},
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
       "invalid server public key: wgtypes: incorrect key size: 31"},
      {"10.8.0.2",
       "10.8.0.1",
       24,
       {},
       kServerKey + "\nEndpoint = 198.51.100.1:1",
       "invalid server public key: wgtypes: failed to parse base64-encoded key: illegal base64 "
       "data at input byte 44"},
      {"10.8.0.2\nPrivateKey = x",
       "10.8.0.1",
       24,
       {},
       kServerKey,
       "invalid client IP \"10.8.0.2\\nPrivateKey = x\": ParseAddr(\"10.8.0.2\\nPrivateKey = x\"): "
       "unable to parse IP"},
      {"fe80::1%eth0\nDNS = 1.1.1.1",
       "10.8.0.1",
       24,
       {},
       kServerKey,
       "invalid client IP \"fe80::1%eth0\\nDNS = 1.1.1.1\": ParseAddr(\"fe80::1%eth0\\nDNS = "
       "1.1.1.1\"): unable to parse IP"},
      {"010.8.0.2",
       "10.8.0.1",
       24,
       {},
       kServerKey,
       "invalid client IP \"010.8.0.2\": ParseAddr(\"010.8.0.2\"): unable to parse IP"},
      {"10.8.0.2%eth0",
       "10.8.0.1",
       24,
       {},
       kServerKey,
       "invalid client IP \"10.8.0.2%eth0\": ParseAddr(\"10.8.0.2%eth0\"): unable to parse IP"},
      {"",
       "10.8.0.1",
       24,
       {},
       kServerKey,
       "invalid client IP \"\": ParseAddr(\"\"): unable to parse IP"},
      {"10.8.0.2",
       "10.8.0.1/24",
       24,
       {},
       kServerKey,
       "invalid tunnel address \"10.8.0.1/24\": ParseAddr(\"10.8.0.1/24\"): unable to parse IP"},
      {"10.8.0.2", "10.8.0.1", 33, {}, kServerKey, "invalid tunnel mask /33 for 10.8.0.1"},
      {"10.8.0.2", "10.8.0.1", -1, {}, kServerKey, "invalid tunnel mask /-1 for 10.8.0.1"},
      {"10.8.0.2", "fd00::1", 129, {}, kServerKey, "invalid tunnel mask /129 for fd00::1"},
      {"10.8.0.2",
       "10.8.0.1",
       24,
       {"1.1.1.1", "dns_server.example"},
       kServerKey,
       "invalid DNS entry \"dns_server.example\""},
      {"10.8.0.2",
       "10.8.0.1",
       24,
       {"1.1.1.1\n[Peer]"},
       kServerKey,
       "invalid DNS entry \"1.1.1.1\\n[Peer]\""},
      {"10.8.0.2",
       "10.8.0.1",
       24,
       {"a.example\nPostUp = x"},
       kServerKey,
       "invalid DNS entry \"a.example\\nPostUp = x\""},
      {"10.8.0.2",
       "10.8.0.1",
       24,
       {"1.1.1.1, 8.8.8.8"},
       kServerKey,
       "invalid DNS entry \"1.1.1.1, 8.8.8.8\""},
      {"10.8.0.2", "10.8.0.1", 24, {""}, kServerKey, "invalid DNS entry \"\""},
  };
  for (const auto& c : cases) {
    auto r = validateWgValues(c.client, c.tunnel, c.mask, c.dns, c.key);
    // The result must be a failure before error() is read; the expected message tells which case
    // broke.
    ASSERT_FALSE(r.ok()) << c.error;
    // The whole message is compared, so a change of wording in validateWgValues has to be made
    // here too. Refused addresses and DNS entries appear quoted, with a line break shown as \n.
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

TEST(WgValues, Hostnames) {
  std::string label63(63, 'a'), label64(64, 'a');
  // Three labels of 63, three dots and one label of 61 make 189 + 3 + 61 = 253, the longest name
  // allowed. The "c" added below makes the last label 62 long, still a valid label, so only the
  // total length can refuse that name.
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // "a.example.." loses one dot and is left with an empty last label. The name with "ä" fails on
  // its non-ASCII bytes, while its "xn--" kind passes, as hyphens are refused only at the ends of
  // a label.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"dns.example", true},
      {"dns.example.", true},
      {"a", true},
      {"a-b.c0", true},
      {label63, true},
      {label64, false},
      {name253, true},
      {name253 + "c", false},
      {name253 + ".", true},
      {"-a.example", false},
      {"a-.example", false},
      {"a..example", false},
      {".", false},
      {"", false},
      {"dns.exämple", false},
      {"dns example", false},
      {"a.example..", false},
      {"xn--bcher-kva.example", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidHostname(c.name), c.ok) << c.name;
}

TEST(WgValues, TunnelAddressesLeaveTheMachinesOwnAlone) {
  // A machine on 198.18.0.10/24 and 2001:db8:1::10/64, its gateway 198.18.0.1.
  const std::vector<std::string> local = {"127.0.0.0/8",       "::1/128",    "198.18.0.10/24",
                                          "2001:db8:1::10/64", "fe80::1/64", "198.18.0.1"};
  struct Case {
    std::string client, tunnel;
    int mask;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"198.18.100.2", "198.18.100.3", 24, ""},
      {"198.18.1.2", "198.18.1.1", 24, ""},  // the next network up
      {"10.8.0.2", "10.8.0.1", 0, "tunnel network 10.8.0.1/0 overlaps this machine's 127.0.0.0/8"},
      {"198.18.0.1", "198.18.0.200", 25,
       "client address 198.18.0.1 overlaps this machine's 198.18.0.10/24"},
      {"198.18.100.2", "198.18.0.200", 25,
       "tunnel network 198.18.0.200/25 overlaps this machine's 198.18.0.10/24"},
      {"198.18.100.2", "198.18.100.3", 8,
       "tunnel network 198.18.100.3/8 overlaps this machine's 198.18.0.10/24"},
      {"198.18.100.2", "198.18.0.1", 32,
       "tunnel network 198.18.0.1/32 overlaps this machine's 198.18.0.10/24"},
      {"2001:db8:1::99", "2001:db8:2::1", 64,
       "client address 2001:db8:1::99 overlaps this machine's 2001:db8:1::10/64"},
      {"2001:db8:2::2", "2001:db8::1", 32,
       "tunnel network 2001:db8::1/32 overlaps this machine's 2001:db8:1::10/64"},
      {"2001:db8:2::2", "2001:db8:2::1", 64, ""},
      {"::ffff:198.18.0.9", "198.18.100.3", 24,
       "client address ::ffff:198.18.0.9 overlaps this machine's 198.18.0.10/24"},
      {"127.0.0.2", "198.18.100.3", 24,
       "client address 127.0.0.2 overlaps this machine's 127.0.0.0/8"},
      {"::1", "198.18.100.3", 24, "client address ::1 overlaps this machine's ::1/128"},
      {"198.18.100.2", "169.254.10.1", 16, "tunnel address 169.254.10.1 is not for a tunnel"},
      {"198.18.100.2", "fe80::2", 64, "tunnel address fe80::2 is not for a tunnel"},
      {"198.18.100.2", "224.0.0.5", 24, "tunnel address 224.0.0.5 is not for a tunnel"},
      {"ff02::1", "198.18.100.3", 24, "client address ff02::1 is not for a tunnel"},
      {"0.0.0.0", "198.18.100.3", 24, "client address 0.0.0.0 is not for a tunnel"},
      {"198.18.100.2", "::", 64, "tunnel address :: is not for a tunnel"},
  };
  for (const auto& c : cases) {
    // An accepted case gives an empty Error, whose message is compared with the empty refusal.
    Error e = checkTunnelAddresses(c.client, c.tunnel, c.mask, local);
    EXPECT_EQ(e.Message(), c.refusal) << c.client << " " << c.tunnel << "/" << c.mask;
  }
  // Without local networks only the special addresses are refused.
  EXPECT_FALSE(checkTunnelAddresses("198.18.0.1", "198.18.0.200", 25, {}));
}

// The text is compared byte for byte, including the tabs, the DNS line without a value and the two
// tabs after the last line break.
TEST(WgConfig, TheText) {
  auto text = createWireguardConfig(kServerKey, "cHJpdmF0ZQ==", 51820, "198.51.100.7:40000",
                                    wireguardAllowedIPs, {"10.8.0.2", "10.8.0.1/24"}, {});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "[Interface]\n"
            "\t\tAddress = 10.8.0.2, 10.8.0.1/24\n"
            "\t\tListenPort = 51820\n"
            "\t\tPrivateKey = cHJpdmF0ZQ==\n"
            "\t\tDNS = \n"
            "\n"
            "\t\t[Peer]\n"
            "\t\tPublicKey = hB7kD04eLpyiHAsm3TQ5wmvPO5LsQuIXCbpL2lR8o1w=\n"
            "\t\tAllowedIPs = 0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1\n"
            "\t\tEndpoint = 198.51.100.7:40000\n"
            "\t\tPersistentKeepalive = 5\n"
            "\t\t");
  // Values such as "k" and "e:1" will do here, because createWireguardConfig looks only for
  // control characters and does not parse what it is given.
  auto dns = createWireguardConfig(kServerKey, "k", 1, "e:1", "a", {"a"}, {"1.1.1.1", "x.example"});
  EXPECT_NE(dns->find("\t\tDNS = 1.1.1.1, x.example\n"), std::string::npos);

  // Values that did not pass the checks above never make a line of their own.
  for (const std::vector<std::string>& dns_list :
       std::vector<std::vector<std::string>>{{"1.1.1.1\nPostUp = sh"}, {"a\r"}, {"\x7f"}}) {
    // The three lists hold a line feed, a carriage return and the delete character 0x7f, which
    // lies apart from the range below 0x20 and has its own comparison.
    auto refused = createWireguardConfig(kServerKey, "k", 1, "e:1", "a", {"a"}, dns_list);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(), "refusing a WireGuard value with a control character");
  }
  // The key is checked directly, the address as part of the joined list; both have to be refused
  // as the DNS entries are.
  EXPECT_FALSE(createWireguardConfig(kServerKey + "\n", "k", 1, "e:1", "a", {"a"}, {}).ok());
  EXPECT_FALSE(createWireguardConfig(kServerKey, "k", 1, "e:1", "a", {"10.0.0.1\n"}, {}).ok());
}

TEST(WgConfig, KeysAndNames) {
  auto keys = newWgKeys();
  ASSERT_TRUE(keys.ok());
  // Deriving the public key again from the returned private key shows that the two belong together
  // and have not been swapped.
  EXPECT_EQ(wgtypes::ParseKey(keys->privateKey)->PublicKey().String(), keys->publicKey);
  auto names = createWgRandomName();
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(std::regex_match(names->second, std::regex("wgtvr[0-9a-f]{8}")));
  EXPECT_EQ(names->first, names->second + ".conf");
  // Eight hex digits carry four random bytes, so two names agree by chance once in about four
  // billion pairs.
  EXPECT_NE(createWgRandomName()->second, names->second);
}

// Stats the configuration file when the manager logs that it has opened it, that is before it
// does anything else with it.
class OpenedFileProbe : public logger::Logger {
 public:
  // Keeps each message and treats the rest of the opening message as a path. This works only as
  // long as that message ends with the bare path.
  Error Log(logger::Level, std::string_view m) override {
    constexpr std::string_view kOpened = "Creating wg config file: ";
    if (m.starts_with(kOpened)) {
      struct stat st {};
      // The mask drops the file type and leaves the permission bits, so the result can be compared
      // with 0600. A failed stat adds no entry, which makes the list too short and so fails the
      // test.
      if (stat(std::string(m.substr(kOpened.size())).c_str(), &st) == 0)
        modes.push_back(st.st_mode & 07777);
    }
    lines.emplace_back(m);
    return {};
  }
  Error Close() override { return {}; }
  std::vector<mode_t> modes;
  std::vector<std::string> lines;
};

using WgConfigFileTest = testing::WayspanTest;

TEST_F(WgConfigFileTest, OwnerOnlyFromCreationAndANewNameEachTime) {
  auto probe = std::make_shared<OpenedFileProbe>();
  logger::SetActive(probe);
  // With no umask, the mode asked for in open reaches the file unchanged; a usual umask such as
  // 022 would hide a mode that is too open. It applies to the whole process and is put back once
  // both files are made.
  mode_t old_mask = umask(0);
  ASSERT_FALSE(wayspan_->CreateWgConfigFile("first"));
  // Path and name have to be read before the second call, which replaces them.
  std::string first = wayspan_->WgConfigPath(), first_name = wayspan_->WgConfigName();
  ASSERT_FALSE(wayspan_->CreateWgConfigFile("second"));
  umask(old_mask);
  std::string second = wayspan_->WgConfigPath();

  // Both modes were taken before fchmod ran, so 0600 must come from the open itself.
  EXPECT_EQ(probe->modes, (std::vector<mode_t>{0600, 0600}));
  EXPECT_NE(first, second);
  EXPECT_EQ(std::filesystem::path(first).parent_path(), base_);
  // The second folder is derived from the first file's path, so this shows that the folder carries
  // over from one call to the next.
  EXPECT_EQ(std::filesystem::path(second).parent_path(), base_);
  EXPECT_EQ(std::filesystem::path(first).filename(), first_name + ".conf");
  std::ifstream in(second);
  // The second file holds its own text alone.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  // This is the mode at the end, after fchmod and the writing; the probe saw only the one at the
  // start.
  EXPECT_EQ(std::filesystem::status(second).permissions(), std::filesystem::perms(0600));
}

// Runs createWireguard twice, first with an install that works and then with one that fails, so
// that the second run can show what is left of the first.
TEST_F(WgConfigFileTest, TunnelInstalledFromTheFile) {
  auto keys = newWgKeys();
  peerlink::stun::UDPAddr local{{198, 18, 0, 10}, 40001};
  peerlink::stun::UDPAddr remote{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7},
                                 51820};
  // The file name is random: answer whatever install and query the manager sends.
  auto install = [&]() {
    // These answers need the real path and name, which exist only once CreateWgConfigFile has
    // chosen them.
    std::string name = wayspan_->WgConfigName();
    runner_.On("wireguard.exe /installtunnelservice " + wayspan_->WgConfigPath(), {Ok()});
    runner_.On("sc query WireGuardTunnel$" + name, {ScState(name, "RUNNING")});
  };
  // The manager picks the name in CreateWgConfigFile; a logger hook fills the script then.
  class Hook : public logger::Logger {
   public:
    explicit Hook(std::function<void()> fn) : fn_(std::move(fn)) {}
    Error Log(logger::Level, std::string_view m) override {
      // By this message path and name are set, and runWireguard has not started yet, so the
      // answers are in place before the first command is sent.
      if (m.starts_with("Creating wg config file: ")) fn_();
      // The messages are collected with a line break after each, so the test can search them and
      // check that two follow one another.
      text += std::string(m) + "\n";
      return {};
    }
    Error Close() override { return {}; }
    std::string text;

   private:
    std::function<void()> fn_;
  };
  auto hook = std::make_shared<Hook>(install);
  logger::SetActive(hook);
  ASSERT_FALSE(wayspan_->createWireguard(local, remote, "ignored", kServerKey, keys->privateKey,
                                         {"10.8.0.2", "10.8.0.1/24"}, {"1.1.1.1"},
                                         wireguardAllowedIPs));
  std::string text = wayspan_->WgConfigFile();
  // The listening port is the one from local, not the 51820 of remote.
  EXPECT_NE(text.find("\t\tListenPort = 40001\n"), std::string::npos);
  // An IPv6 endpoint needs brackets, or its last group could not be told from the port.
  EXPECT_NE(text.find("\t\tEndpoint = [2001:db8::7]:51820\n"), std::string::npos);
  std::ifstream in(wayspan_->WgConfigPath());
  // The file on disk and the remembered text have to be the same.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_EQ(hook->text.find(keys->privateKey), std::string::npos) << "no private key in the log";

  // An install that fails removes the file again and answers the VPN's id.
  auto fail = [&]() {
    // Only the install gets an answer here, and it is a failure.
    runner_.On("wireguard.exe /installtunnelservice " + wayspan_->WgConfigPath(),
               {Failed("tunnels are built only inside a lab namespace")});
  };
  // A new hook starts with empty text, so the searches below see only the messages of the failed
  // run.
  hook = std::make_shared<Hook>(fail);
  logger::SetActive(hook);
  Error e = wayspan_->createWireguard(local, remote, "", kServerKey, keys->privateKey,
                                      {"10.8.0.2", "10.8.0.1/24"}, {}, wireguardAllowedIPs);
  // The caller gets the fixed error and not the install's own message, which is looked for in the
  // log below.
  EXPECT_TRUE(e.Is(ErrWgStartFailed()));
  EXPECT_FALSE(std::filesystem::exists(wayspan_->WgConfigPath()));
  EXPECT_EQ(wayspan_->WgConfigFile(), text) << "the text of the tunnel installed last";
  // The cause must come directly before the message about the clean-up, since both are searched
  // for as one string.
  EXPECT_NE(hook->text.find("Error runWireguard failed to install WireGuard service: exit "
                            "status 1\nService installation failed - performing safe config "
                            "file cleanup\n"),
            std::string::npos)
      << hook->text;
  // The failing path writes more to the log, so the private key is looked for there again.
  EXPECT_EQ(hook->text.find(keys->privateKey), std::string::npos);
}

}  // namespace
}  // namespace tv::wayspan
