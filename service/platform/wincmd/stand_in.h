// The Windows-command stand-ins: one program, installed beside the service under each Windows
// command name (powershell, netsh, arp, route, sc, ...), that answers the exact command lines
// the service runs with what English Windows prints. An answer comes from the first source that
// has one:
//   1. the fixture folder named by TIVORAN_WINCMD_FIXTURES: index.json maps a command line (the
//      words as the service passed them, joined by blanks) to a captured output;
//   2. the table of command lines below, whose handlers read the live state of the network
//      namespace the program runs in (links, addresses, routes, neighbours, processes) and the
//      Wi-Fi world of TIVORAN_WIFI_WORLD;
//   3. a line the table does not know: the error text and exit code of PowerShell or cmd.
//
// A later command line is one more entry: a file commands_<area>.cpp in this folder registers
// it (see commands_network.cpp), and its program name becomes a stand-in at the next build.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wifi/wifi_world.h"

namespace tv::platform::wincmd {

class Live;

// What the program prints and its exit code.
struct Output {
  std::string out;
  std::string err;
  int code = 0;
};

// One run of the program.
struct Call {
  std::string invoked;                // the name it was started under, as given
  std::string program;                // lower case, without ".exe"
  std::vector<std::string> words;     // the arguments
  std::string line;                   // the table's key: the arguments (PowerShell: its command)
  std::vector<std::string> captures;  // the words that matched "{}" in the entry's line
};

// What the handlers read besides the call: settings and the live namespace.
class Context {
 public:
  Context(std::string fixtures, std::string wifi_world, std::string service_state, Live& live);
  // From the environment: TIVORAN_WINCMD_FIXTURES, TIVORAN_WIFI_WORLD, TIVORAN_SERVICE_STATE.
  static Context FromEnvironment(Live& live);

  const std::string& fixtures() const { return fixtures_; }
  const std::string& service_state() const { return service_state_; }
  Live& live() { return live_; }
  // The Wi-Fi world: none when no file is named or the named file does not exist (no WLAN
  // interface); an error text when the file exists but cannot be read as a world.
  const tv::lab::wifi::World* wifi(std::string* error);
  // Runs another command line of the table (scripts use it).
  Output Dispatch(const std::string& program, const std::vector<std::string>& words);

 private:
  std::string fixtures_;
  std::string wifi_path_;
  std::string service_state_;
  Live& live_;
  bool wifi_loaded_ = false;
  std::optional<tv::lab::wifi::World> wifi_;
  std::string wifi_error_;
};

using Handler = std::function<Output(const Call&, Context&)>;

// One command line the stand-ins know. `line` is matched word by word without regard to ASCII
// letter case (Windows commands ignore it); a word "{}" matches any one word.
struct Entry {
  std::string program;  // "powershell", "netsh", "arp", ...
  std::string line;     // PowerShell: the command text; other programs: their arguments
  Handler handler;
};

// Adds an entry (at static initialisation of a commands_*.cpp file). Returns true.
bool Register(Entry entry);
const std::vector<Entry>& Entries();
// The program names that have entries, sorted.
std::vector<std::string> Programs();

// Answers one run: fixture, table, or the program's "not recognised" text.
Output Run(const std::string& invoked, const std::vector<std::string>& words, Context& context);

// Lines of PowerShell: the command text of "-Command ..." (or a bare command), the script of
// "-File path", options such as -NoProfile and -ExecutionPolicy skipped.
struct PowerShellArgs {
  std::string command;
  std::string file;
  std::vector<std::string> file_args;
};
PowerShellArgs ParsePowerShellArgs(const std::vector<std::string>& words);

// A word without the single or double quotes around it.
std::string Unquote(std::string word);

// PowerShell's error for a command text it does not know; `where` is "line:1" for a command.
Output PowerShellNotRecognized(const std::string& text, const std::string& where = "line:1");

}  // namespace tv::platform::wincmd
