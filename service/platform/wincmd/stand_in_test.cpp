/*
 * Runs command lines through wincmd::Run and compares standard output, standard error and exit
 * code with what Windows would give. The network state is a fixed fake, the Wi-Fi world a JSON
 * file that SetUp writes to a temporary folder, and services and fixtures live in the same folder.
 * The fixture's Call helper builds a new Context for each run, so a test can rewrite the world or
 * the fixture index and see the change in its next call. Expected texts are derived from the
 * fake's numbers, so changing one means changing the other.
 */
#include "platform/wincmd/stand_in.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kit/testing/temp_dir.h"
#include "platform/svcmgr/service_manager.h"
#include "platform/wincmd/live.h"

namespace tv::platform::wincmd {
namespace {

namespace fs = std::filesystem;

// A namespace with an Ethernet link, the WLAN adapter of the world and the loopback.
class FakeLive : public Live {
 public:
  // The indexes 1, 2 and 3 reappear as IfIndex in the expected tables. For eth0 the 1000 is
  // expected as "1 Gbps"; for wlan0 the expected "1.2 Gbps" agrees with the world's receive rate
  // of 1201, not with the 10000 given here. The MAC address of wlan0 equals that of the world's
  // interface.
  std::vector<NetLink> Links() override {
    NetLink lo{1, "lo", "", true, true, true, -1, {{"127.0.0.1", 8}}, {"::1"}};
    NetLink eth{2,
                "eth0",
                "00:15:5d:01:02:03",
                true,
                true,
                false,
                1000,
                {{"198.18.0.10", 24}},
                {"fe80::215:5dff:fe01:203"}};
    NetLink wlan{3,     "wlan0", "02:74:76:57:4c:01",   true, true,
                 false, 10000,   {{"198.18.1.10", 24}}, {}};
    return {lo, eth, wlan};
  }
  std::vector<Route4> Routes() override {
    return {{"eth0", 0, 0xC6120001, 0, 0},
            {"wlan0", 0, 0xC6120101, 0, 50},
            {"eth0", 0xC6120000, 0, 0xFFFFFF00, 0}};
  }
  // The arp case looks for the first neighbour, with dashes in place of the colons and the type
  // "dynamic".
  std::vector<Neighbour> Neighbours() override {
    return {{"198.18.0.1", "02:11:22:33:44:55", "eth0", false},
            {"198.18.0.7", "02:11:22:33:44:77", "eth0", true}};
  }
  // Compares with the bare name, while the command line carries it in single quotes, so the
  // process is found only if the quotes are removed on the way here.
  std::vector<Process> ProcessesNamed(const std::string& name) override {
    if (name != "tivoran-desktop") return {};
    return {{4321, "tivoran-desktop", 435, 56712, 74820, 1.25}};
  }
  std::string ProductUuid() override { return "4C4C4544-0042-3510-8052-B7C04F4E3732"; }
};

// The interface is connected to the BSSID of the single access point, which is how the profile
// name TivoranLab can be expected for it. That access point is on the 5 GHz band; the driver cases
// below count on there being no 6 GHz one.
const char* kWorld = R"({
  "interface": {"name": "Wi-Fi", "description": "Lab Wireless AX Adapter",
                "guid": "6c1f3a52-8e0d-4b7a-9f21-3d5e7a9b0c14", "mac": "02:74:76:57:4c:01",
                "connected": {"bssid": "02:74:76:41:50:01", "receiveRateMbps": 1201,
                              "transmitRateMbps": 960.7}},
  "accessPoints": [
    {"ssid": "TivoranLab", "bssid": "02:74:76:41:50:01", "rssi": -54, "band": "5",
     "channel": 36, "standard": "ax", "width": 80, "streams": 2,
     "authentication": "WPA2-Personal", "cipher": "CCMP"}
  ]})";

class StandInTest : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // test reads it.
  void SetUp() override { std::ofstream(dir_ + "/world.json") << kWorld; }

  // A new Context per call matters because a Context loads the world once and then keeps it.
  // Inside this class the name Call means this method, not the struct of the same name.
  Output Call(const std::string& program, const std::vector<std::string>& words,
              const std::string& fixtures = "") {
    Context context(fixtures, dir_ + "/world.json", dir_ + "/services", live_);
    // The qualification is needed: testing::Test has a member Run of its own, which an unqualified
    // call would find first.
    return wincmd::Run(program, words, context);
  }

  // Must stay above dir_, whose initialiser calls tmp_.path(); members are initialised in the
  // order of their declaration.
  testkit::TempDir tmp_{"tv-wincmd"};
  std::string dir_ = tmp_.path();
  FakeLive live_;
};

// Every command line the service runs, word for word, reaches its handler.
TEST_F(StandInTest, TheServicesCommandLinesAreKnown) {
  // The output has to contain the given text somewhere; an empty text fits any output, so such a
  // case checks just the code and the empty error stream. For the missing service the code is 1060
  // & 0xFF, which is 36.
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::string contains;
    int code;
  } cases[] = {
      {"powershell",
       {"Get-Netadapter | Select-Object IfIndex, Status, MacAddress, LinkSpeed"},
       "      2 Up     00-15-5D-01-02-03 1 Gbps\r\n      3 Up     02-74-76-57-4C-01 1.2 Gbps",
       0},
      {"powershell",
       {"Get-NetIPInterface -ConnectionState connected -AddressFamily IPv4 | Select-Object "
        "IfIndex, InterfaceMetric"},
       "      1              75\r\n      2              35\r\n      3              50",
       0},
      {"powershell",
       {"[Console]::OutputEncoding = [Text.UTF8Encoding]::UTF8; netsh wlan show interfaces"},
       "    Profile                : TivoranLab\r\n",
       0},
      {"powershell",
       {"-Command", "Get-Process", "-Name", "'tivoran-desktop'"},
       "   4321   1 tivoran-desktop",
       0},
      {"powershell",
       {"-Command",
        "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID"},
       "4C4C4544-0042-3510-8052-B7C04F4E3732\r\n",
       0},
      {"netsh",
       {"wlan", "show", "interfaces"},
       "    BSSID                  : 02:74:76:41:50:01",
       0},
      {"netsh.exe", {"wlan", "show", "networks", "mode=Bssid"}, "SSID 1 : TivoranLab\r\n", 0},
      {"route",
       {"print", "0.0.0.0"},
       "          0.0.0.0          0.0.0.0       198.18.0.1     198.18.0.10     35\r\n"
       "          0.0.0.0          0.0.0.0       198.18.1.1     198.18.1.10     50\r\n",
       0},
      {"arp", {"-a"}, "  198.18.0.1            02-11-22-33-44-55     dynamic   \r\n", 0},
      {"sc", {"query", "WireGuardTunnel$wgtvr0a1b2c3d"}, "FAILED 1060", 1060 & 0xFF},
      {"powershell",
       {"-NoProfile", "-Command",
        "Get-Service -Name 'WireGuardTunnel$*' -ErrorAction SilentlyContinue | Select-Object "
        "-ExpandProperty Name"},
       "",
       0},
  };
  for (const auto& c : cases) {
    Output o = Call(c.program, c.words);
    // The message reads words[0], so a case in this table needs at least one argument.
    EXPECT_EQ(o.code, c.code) << c.program << " " << c.words[0] << "\n" << o.out << o.err;
    EXPECT_NE(o.out.find(c.contains), std::string::npos) << c.program << " " << c.words[0] << "\n"
                                                         << o.out << o.err;
    EXPECT_EQ(o.err, "") << c.program << " " << c.words[0];
  }
}

TEST_F(StandInTest, LinesNoStandInKnowsFailAsWindowsWould) {
  Output ps = Call("powershell", {"-Command", "Get-NetRoute"});
  EXPECT_EQ(ps.code, 1);
  EXPECT_EQ(ps.out, "");
  // 98 is the length of the expected beginning, up to and including "script".
  EXPECT_EQ(ps.err.substr(0, 98),
            "Get-NetRoute : The term 'Get-NetRoute' is not recognized as the name of a cmdlet, "
            "function, script");
  // Twelve tildes, one for each character of Get-NetRoute.
  EXPECT_NE(ps.err.find("+ Get-NetRoute\r\n+ ~~~~~~~~~~~~\r\n"), std::string::npos);

  Output netsh = Call("netsh", {"wlan", "show", "profiles"});
  EXPECT_EQ(netsh.code, 1);
  EXPECT_EQ(netsh.out, "The following command was not found: wlan show profiles.\r\n");

  // Word for word: another spelling of a known line is another line.
  EXPECT_EQ(Call("route", {"print", "-4"}).code, 1);
  EXPECT_EQ(Call("arp", {"-a", "198.18.0.1"}).code, 1);
  // Letter case does not matter to Windows' commands.
  EXPECT_EQ(Call("NETSH.EXE", {"WLAN", "SHOW", "INTERFACES"}).code, 0);
}

// The exact text is compared because code 1 alone proves little: an unknown route line also ends
// with 1, but prints the usage text. ADD in capitals and delete in small letters both have to
// reach their entries.
TEST_F(StandInTest, RoutesAreChangedOnlyInsideALabNamespace) {
  // These tests run in the machine's own namespace: its routes stay as they are.
  Output add =
      Call("route", {"ADD", "198.19.30.2", "MASK", "255.255.255.255", "198.18.1.1", "METRIC", "1"});
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(add.out,
            "The route addition failed: routes are changed only inside a lab namespace "
            "(lab/lab.sh)\r\n");
  Output del = Call("route", {"delete", "198.19.30.2", "mask", "255.255.255.255", "198.18.1.1"});
  EXPECT_EQ(del.code, 1);
  EXPECT_EQ(del.out.substr(0, 50), "The route deletion failed: routes are changed only");
}

TEST_F(StandInTest, FixtureFolderReplaysCapturedOutput) {
  std::string fx = dir_ + "/fixtures";
  fs::create_directories(fx);
  std::ofstream(fx + "/interfaces.txt", std::ios::binary) << "\r\ncaptured\r\n";
  // In the raw string \r\n stays as backslash escapes, which the JSON decoder turns into the
  // control characters. Keys left out of an entry keep their defaults: the first has no exitCode
  // and is expected to give 0.
  std::ofstream(fx + "/index.json") << R"({
    "netsh wlan show interfaces": {"stdout": "interfaces.txt"},
    "netsh.exe wlan show networks mode=Bssid": {"stderr": "The Wireless AutoConfig Service (wlansvc) is not running.\r\n", "exitCode": 1},
    "powershell -Command Get-Process -Name 'tivoran-desktop'": {"exitCode": 1, "stderr": "gone"}
  })";
  Output o = Call("netsh", {"wlan", "show", "interfaces"}, fx);
  EXPECT_EQ(o.out, "\r\ncaptured\r\n");
  EXPECT_EQ(o.code, 0);
  // PowerShell's netsh line runs the netsh line, so one capture serves both.
  EXPECT_EQ(Call("powershell",
                 {"[Console]::OutputEncoding = [Text.UTF8Encoding]::UTF8; netsh wlan show "
                  "interfaces"},
                 fx)
                .out,
            "\r\ncaptured\r\n");
  Output failed = Call("netsh.exe", {"wlan", "show", "networks", "mode=Bssid"}, fx);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "The Wireless AutoConfig Service (wlansvc) is not running.\r\n");
  // The fixture key contains "-Command" and the quotes around the name, since it is made of the
  // words before any option is interpreted.
  EXPECT_EQ(Call("powershell", {"-Command", "Get-Process", "-Name", "'tivoran-desktop'"}, fx).err,
            "gone");
  // The key is the line as the service ran it: "netsh" is not "netsh.exe".
  EXPECT_NE(Call("netsh", {"wlan", "show", "networks", "mode=Bssid"}, fx).out, "");
  // Lines the folder does not hold come from the live state.
  EXPECT_NE(Call("arp", {"-a"}, fx).out.find("198.18.0.1"), std::string::npos);

  // The index is read again on each run, so the damaged file takes effect at once. It fails even
  // "arp -a", which the table could answer: a broken folder is reported, not skipped.
  std::ofstream(fx + "/index.json") << "{not json";
  Output broken = Call("arp", {"-a"}, fx);
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("index.json"), std::string::npos);
}

// Tells two states apart: without a world file the system has no adapter and netsh says so on
// standard output, while a file with wrong content is an error on standard error. Both end with
// code 1.
TEST_F(StandInTest, WorldStatesOfTheWlanCommands) {
  Context none("", dir_ + "/no-such-world.json", dir_ + "/services", live_);
  Output absent = wincmd::Run("netsh", {"wlan", "show", "interfaces"}, none);
  EXPECT_EQ(absent.out, "There is no wireless interface on the system.\r\n");
  EXPECT_EQ(absent.code, 1);

  // Seen by the next run because Call makes a new Context; the one named none has already settled
  // on having no world.
  std::ofstream(dir_ + "/world.json") << R"({"interface": {"mac": 5}})";
  Output broken = Call("netsh", {"wlan", "show", "interfaces"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.err, "wincmd: interface: mac must be a string\r\n");
}

TEST_F(StandInTest, ScriptsRunTheirLinesThroughTheTable) {
  std::string script = dir_ + "/wg_report.ps1";
  std::ofstream(script)
      << "# diagnostics\r\nWrite-Output \"Default routes:\"\r\n"
         "route print 0.0.0.0\r\nWrite-Output\r\nGet-NetRoute -AddressFamily IPv4\r\n";
  Output o = Call("powershell", {"-ExecutionPolicy", "Bypass", "-File", script});
  // 15 characters of text, with the quotes removed, and the line end make 17.
  EXPECT_EQ(o.out.substr(0, 17), "Default routes:\r\n");
  EXPECT_NE(o.out.find("198.18.0.1"), std::string::npos);
  // The first \r\n ends the route listing and the second comes from the bare Write-Output. The
  // script's last line adds nothing here, as its message goes to the error stream.
  EXPECT_EQ(o.out.substr(o.out.size() - 4), "\r\n\r\n")
      << "Write-Output alone writes an empty line";
  EXPECT_NE(o.err.find("Get-NetRoute : The term 'Get-NetRoute' is not recognized"),
            std::string::npos);
  EXPECT_NE(o.err.find("At " + script + ":5 char:1"), std::string::npos);

  Output missing = Call("powershell", {"-ExecutionPolicy", "Bypass", "-File", dir_ + "/x.ps1"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "The argument '" + dir_ +
                             "/x.ps1' to the -File parameter does not exist. Provide the path "
                             "to an existing '.ps1' file as an argument to the -File "
                             "parameter.\r\n");
}

TEST_F(StandInTest, ServicesOfTheServiceManager) {
  // Uses the folder that Call passes to the Context as service state, so services created here are
  // visible to the commands run afterwards.
  auto manager = NewFileServiceManager(dir_ + "/services");
  ServiceConfig tunnel;
  tunnel.name = "WireGuardTunnel$wgtvr0a1b2c3d";
  tunnel.executable = "/bin/true";
  // An Error converts to true when something went wrong, so false means that the service was
  // created.
  ASSERT_FALSE(manager->CreateService(tunnel));
  // A second service that does not fit the pattern WireGuardTunnel$*; the listing at the end must
  // leave it out.
  ServiceConfig other = tunnel;
  other.name = "tivoran-desktop";
  ASSERT_FALSE(manager->CreateService(other));

  Output q = Call("sc", {"query", "WireGuardTunnel$wgtvr0a1b2c3d"});
  EXPECT_EQ(q.code, 0);
  // The service was created but not started, hence state 1.
  EXPECT_NE(q.out.find("        STATE              : 1  STOPPED \r\n"), std::string::npos);
  Output list =
      Call("powershell", {"-NoProfile", "-Command",
                          "Get-Service -Name 'WireGuardTunnel$*' -ErrorAction SilentlyContinue | "
                          "Select-Object -ExpandProperty Name"});
  EXPECT_EQ(list.out, "WireGuardTunnel$wgtvr0a1b2c3d\r\n");
}

// The desktop shell's scope entries, word for word as the shell passes them.
TEST_F(StandInTest, TheShellScopeLinesAreKnown) {
  // The pipe and the filter arrive as separate words. With /C: findstr looks for the whole text "6
  // GHz", which this world lacks, so the code is 1; without it the words 6 and GHz are searched
  // separately and the 2.4 GHz line already matches.
  const std::vector<std::string> drivers = {"netsh", "wlan", "show", "drivers", "|", "findstr"};
  // Takes the list by value, so the shared drivers list is not changed from case to case.
  auto with = [](std::vector<std::string> words, std::string last) {
    words.push_back(std::move(last));
    return words;
  };
  // The file has to exist for its path to be accepted as a command; the same kind of path without
  // a file is expected to fail further down.
  std::string package = dir_ + "/tivoran-desktop-1.4.0-x86_64.exe";
  std::ofstream(package) << "MZ";
  struct Case {
    std::string program;
    std::vector<std::string> words;
    std::string out;  // the output begins with it
    int code;
  } cases[] = {
      {"hostname", {}, "", 0},
      {"powershell",
       {"Get-CimInstance", "Win32_ComputerSystemProduct", "|", "select", "UUID", "|", "fl"},
       "\r\n\r\nUUID : 4C4C4544-0042-3510-8052-B7C04F4E3732\r\n\r\n\r\n\r\n",
       0},
      // The world's adapter hears no 6 GHz network: the literal search finds nothing.
      {"powershell", with(drivers, "/C:'6 GHz'"), "", 1},
      {"powershell", with(drivers, "'6 GHz'"), "                                2.4 GHz", 0},
      {"powershell",
       {"netsh", "wlan", "show", "interfaces", "|", "Select-String", "-Pattern", "'Software'", ",",
        "'State'"},
       "\r\n    State                  : connected\r\n\r\n\r\n",
       0},
      {"powershell", {"Invoke-Item", "$env:USERPROFILE/Downloads"}, "", 0},
      {"powershell", {"start ms-settings:network"}, "", 0},
      {"powershell", {"start ms-settings:privacy-location"}, "", 0},
      {"powershell", {package}, "", 0},
  };
  for (const auto& c : cases) {
    Output o = Call(c.program, c.words);
    SCOPED_TRACE(c.program + " " + (c.words.empty() ? "" : c.words.back()) + "\n" + o.out + o.err);
    EXPECT_EQ(o.code, c.code);
    // Searching backwards from position 0 can match only at the very beginning, so this is a
    // prefix test; an empty expected text passes for any output.
    EXPECT_EQ(o.out.rfind(c.out, 0), 0u);
    EXPECT_EQ(o.err, "");
  }
  // The hostname case above accepts any text, so this at least requires a line end.
  EXPECT_NE(Call("hostname", {}).out.find("\r\n"), std::string::npos);

  // A missing installer, or a one-word line that is no program path, is unknown to PowerShell.
  for (std::string missing :
       {dir_ + "/tivoran-desktop-9.9.9-x86_64.exe", std::string("Get-Help")}) {
    Output o = Call("powershell", {missing});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("is not recognized as the name of a cmdlet"), std::string::npos);
  }

  // A captured report in another language goes through the same filter.
  std::string fx = dir_ + "/fixtures";
  fs::create_directories(fx);
  // The first lines hold a 6 in "Wi-Fi 6E" and a GHz in "2,4 GHz", but only the last contains "6
  // GHz" as a whole, so it alone may pass the filter.
  std::ofstream(fx + "/drivers-fr.txt", std::ios::binary)
      << "\r\nNom de l'interface : Wi-Fi \r\n\r\n    Pilote : Intel(R) Wi-Fi 6E AX211\r\n"
         "                                2,4 GHz  [ 0 MHz - 0 MHz]\r\n"
         "                                6 GHz    [ 0 MHz - 0 MHz]\r\n";
  std::ofstream(fx + "/index.json")
      << R"({"netsh wlan show drivers": {"stdout": "drivers-fr.txt"}})";
  // The index has no entry for the PowerShell line itself. The capture is reached when that line
  // runs "netsh wlan show drivers" as a command of its own.
  Output fr = Call("powershell", with(drivers, "/C:'6 GHz'"), fx);
  EXPECT_EQ(fr.out, "                                6 GHz    [ 0 MHz - 0 MHz]\r\n");
  EXPECT_EQ(fr.code, 0);
}

// Covers a bare command, options before -Command, a script with an argument after its path, and
// the two inputs that yield nothing: -Command without text and no words at all.
TEST(PowerShellArgs, CommandScriptAndOptions) {
  struct Case {
    std::vector<std::string> words;
    std::string command, file;
  } cases[] = {
      {{"Get-Netadapter | Select-Object IfIndex"}, "Get-Netadapter | Select-Object IfIndex", ""},
      {{"-Command", "Get-Process", "-Name", "'x'"}, "Get-Process -Name 'x'", ""},
      {{"-NoProfile", "-Command", "Get-Service"}, "Get-Service", ""},
      {{"-ExecutionPolicy", "Bypass", "-File", "/b/wg_report.ps1", "-v"}, "", "/b/wg_report.ps1"},
      {{"-Command"}, "", ""},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    PowerShellArgs a = ParsePowerShellArgs(c.words);
    EXPECT_EQ(a.command, c.command);
    EXPECT_EQ(a.file, c.file);
  }
}

}  // namespace
}  // namespace tv::platform::wincmd
