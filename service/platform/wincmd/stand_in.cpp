/*
 * Turns one command line into an output and exit code. Run lower-cases the program name, tries the
 * fixtures under the name as given, and then either executes a PowerShell script or looks the line
 * up in a process-wide table, which Register must have filled beforehand. Scripts go back into Run
 * through Context::Dispatch, so a nested line can be answered by a fixture too. The same Context
 * travels through the nested runs and keeps the Wi-Fi world once it has been loaded.
 */
#include "platform/wincmd/stand_in.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "kit/env.h"
#include "kit/files.h"
#include "kit/json.h"
#include "kit/strings.h"
#include "platform/svcmgr/service_manager.h"

namespace tv::platform::wincmd {
namespace {

// Built on first use, so Register can be called during static initialisation of another source
// file, whichever file is initialised first. Find hands out pointers into this vector; a later
// Register may move the entries and leave such a pointer dangling.
std::vector<Entry>& Table() {
  static std::vector<Entry> table;
  return table;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, hence the detour through unsigned char for bytes
  // above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

// Runs of white space count as one separator and quotes have no meaning here: '6 GHz' in quotes
// gives the two words '6 and GHz'. Entry lines and incoming lines are split the same way, so they
// still compare equal.
std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Basename(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Reduces "C:\Windows\NETSH.EXE" to "netsh", the form in which the table stores program names.
std::string ProgramName(const std::string& invoked) {
  std::string p = Lower(Basename(invoked));
  if (p.size() > 4 && p.compare(p.size() - 4, 4, ".exe") == 0) p.resize(p.size() - 4);
  return p;
}

// A captured output in the fixture folder.
struct FixtureEntry {
  std::string stdout_file;
  std::string stderr_text;
  int64_t exit_code = 0;
  int64_t delay_ms = 0;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::make_tuple(
        Field("stdout", &FixtureEntry::stdout_file), Field("stderr", &FixtureEntry::stderr_text),
        Field("exitCode", &FixtureEntry::exit_code), Field("delayMs", &FixtureEntry::delay_ms));
  }
};

// An empty optional means "no fixture for this line" and lets Run go on to the table. An index
// that cannot be read or decoded, or a listed output file that cannot be read, is answered with an
// error and code 1 instead, so a broken folder does not pass unnoticed as live output.
std::optional<Output> FromFixtures(const std::string& folder, const std::string& key) {
  if (folder.empty()) return {};
  auto text = ReadFile(folder + "/index.json");
  if (!text) return Output{"", "wincmd: cannot read " + folder + "/index.json\r\n", 1};
  std::map<std::string, FixtureEntry> index;
  if (Error e = json::Decode(*text, index))
    return Output{"", "wincmd: " + folder + "/index.json: " + e.Message() + "\r\n", 1};
  auto it = index.find(key);
  if (it == index.end()) return {};
  const FixtureEntry& f = it->second;
  if (f.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
  Output o;
  if (!f.stdout_file.empty()) {
    auto out = ReadFile(folder + "/" + f.stdout_file);
    if (!out)
      return Output{"", "wincmd: cannot read the fixture " + folder + "/" + f.stdout_file + "\r\n",
                    1};
    o.out = std::move(*out);
  }
  o.err = f.stderr_text;
  // Keeps the low eight bits, which is what a Unix exit status can carry: 1060 becomes 36.
  o.code = static_cast<int>(f.exit_code & 0xFF);
  return o;
}

// The captures mean something only after a true result; a mismatch late in the line leaves the
// words collected up to there.
bool WordsMatch(const std::vector<std::string>& pattern, const std::vector<std::string>& words,
                std::vector<std::string>& captures) {
  if (pattern.size() != words.size()) return false;
  captures.clear();
  for (size_t i = 0; i < words.size(); ++i) {
    if (pattern[i] == "{}") {
      captures.push_back(words[i]);
    } else if (Lower(pattern[i]) != Lower(words[i])) {
      return false;
    }
  }
  return true;
}

// The stream depends on the program: netsh, arp, route and sc complain on standard output,
// PowerShell and unknown programs on standard error. The code is 1 in each case.
Output NotRecognized(const Call& call) {
  if (call.program == "powershell") return PowerShellNotRecognized(call.line, "line:1");
  if (call.program == "netsh")
    return {"The following command was not found: " + call.line + ".\r\n", "", 1};
  if (call.program == "arp")
    return {
        "\r\nDisplays and modifies the IP-to-Physical address translation tables used by\r\n"
        "address resolution protocol (ARP).\r\n\r\nARP -s inet_addr eth_addr [if_addr]\r\n"
        "ARP -d inet_addr [if_addr]\r\nARP -a [inet_addr] [-N if_addr] [-v]\r\n\r\n",
        "", 1};
  if (call.program == "route")
    return {
        "\r\nManipulates network routing tables.\r\n\r\nROUTE [-f] [-p] [-4|-6] command "
        "[destination]\r\n                  [MASK netmask]  [gateway] [METRIC metric]  [IF "
        "interface]\r\n\r\n",
        "", 1};
  if (call.program == "sc")
    return {
        "DESCRIPTION:\r\n        SC is a command line program used for communicating with "
        "the\r\n        Service Control Manager and services.\r\nUSAGE:\r\n        sc "
        "<server> [command] [service name] <option1> <option2>...\r\n",
        "", 1};
  return {"",
          "'" + call.invoked + "' is not recognized as an internal or external command,\r\n" +
              "operable program or batch file.\r\n",
          1};
}

// The first match in registration order wins, so of two entries that fit the same line the later
// one is not reached.
const Entry* Find(const std::string& program, const std::string& line,
                  std::vector<std::string>& captures) {
  std::vector<std::string> words = SplitBlanks(line);
  for (const Entry& e : Table())
    if (e.program == program && WordsMatch(SplitBlanks(e.line), words, captures)) return &e;
  return nullptr;
}

// Runs a script as PowerShell would for the lines it is made of: comments, Write-Output of a
// literal text, and command lines of the table (PowerShell's own, or a Windows program's).
Output RunScript(const PowerShellArgs& args, Context& context) {
  auto text = ReadFile(args.file);
  if (!text)
    return {"",
            "The argument '" + args.file +
                "' to the -File parameter does not exist. Provide the path to an existing "
                "'.ps1' file as an argument to the -File parameter.\r\n",
            1};
  // The code stays 0 whatever the lines return; output and errors are gathered separately, so
  // their order relative to each other is not kept.
  Output o;
  std::istringstream in(*text);
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    // getline removes the \n but leaves the \r of a Windows line ending.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line(Trim(raw, " \t"));
    // Skipped lines have already been counted, so the number in an error message is the line's
    // place in the file.
    if (line.empty() || line[0] == '#') continue;
    Output part;
    std::vector<std::string> words = SplitBlanks(line);
    std::string program = ProgramName(words[0]);
    std::vector<std::string> captures;
    if (Lower(words[0]) == "write-output") {
      // Takes the text from the line itself, not from the split words, so blanks inside the
      // literal survive. Without an argument the result is an empty line.
      part.out = (words.size() > 1 ? Unquote(line.substr(line.find(' ') + 1)) : "") + "\r\n";
    } else if (program != "powershell" &&
               Find(program, Join({words.begin() + 1, words.end()}), captures)) {
      // The lookup above merely decides that the line is known; Dispatch searches again and may
      // answer from a fixture. The key then starts with the normalised name: "netsh", even where
      // the script says netsh.exe.
      part = context.Dispatch(program, {words.begin() + 1, words.end()});
    } else if (Find("powershell", line, captures)) {
      part = context.Dispatch("powershell", {"-Command", line});
    } else {
      part = PowerShellNotRecognized(line, args.file + ":" + std::to_string(number));
    }
    o.out += part.out;
    o.err += part.err;
  }
  return o;
}

}  // namespace

// The quoted term is the text up to the first blank, underlined with as many tildes as it has
// characters and with at least one for an empty text.
Output PowerShellNotRecognized(const std::string& text, const std::string& where) {
  std::string first = text.substr(0, text.find(' '));
  std::string marks(std::max<size_t>(first.size(), 1), '~');
  Output o;
  o.err = first + " : The term '" + first +
          "' is not recognized as the name of a cmdlet, function, script file, or operable "
          "program. Check the spelling of the name, or if a path was included, verify that the "
          "path is correct and try again.\r\nAt " +
          where + " char:1\r\n+ " + text + "\r\n+ " + marks +
          "\r\n    + CategoryInfo          : ObjectNotFound: (" + first +
          ":String) [], CommandNotFoundException\r\n    + FullyQualifiedErrorId : "
          "CommandNotFoundException\r\n \r\n";
  o.code = 1;
  return o;
}

Context::Context(std::string fixtures, std::string wifi_world, std::string service_state,
                 Live& live)
    : fixtures_(std::move(fixtures)),
      wifi_path_(std::move(wifi_world)),
      service_state_(std::move(service_state)),
      live_(live) {}

Context Context::FromEnvironment(Live& live) {
  return Context(GetEnvOr("TIVORAN_WINCMD_FIXTURES", ""), GetEnvOr(tv::lab::wifi::kWorldVar, ""),
                 ServiceStateFolder(), live);
}

// The flag is set before the attempt, so a failed load is not repeated and later callers get the
// same error text. A null result with an empty error means there is no adapter. The pointer refers
// into this Context and must not outlive it.
const tv::lab::wifi::World* Context::wifi(std::string* error) {
  if (!wifi_loaded_) {
    wifi_loaded_ = true;
    struct stat st {};
    if (!wifi_path_.empty() && stat(wifi_path_.c_str(), &st) == 0)
      wifi_ = tv::lab::wifi::LoadWorld(wifi_path_, &wifi_error_);
  }
  if (error) *error = wifi_error_;
  return wifi_ ? &*wifi_ : nullptr;
}

Output Context::Dispatch(const std::string& program, const std::vector<std::string>& words) {
  return Run(program, words, *this);
}

bool Register(Entry entry) {
  // Find compares program names exactly with the lower-case result of ProgramName, so a capital
  // letter left here would make the entry unreachable.
  entry.program = Lower(entry.program);
  Table().push_back(std::move(entry));
  return true;
}

const std::vector<Entry>& Entries() {
  return Table();
}

std::vector<std::string> Programs() {
  std::vector<std::string> names;
  for (const Entry& e : Table()) names.push_back(e.program);
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, which is why the names are sorted first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Removes one layer, and only if both ends carry the same quote; a single quote character is
// returned unchanged.
std::string Unquote(std::string s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

PowerShellArgs ParsePowerShellArgs(const std::vector<std::string>& words) {
  PowerShellArgs a;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string w = Lower(words[i]);
    if (w == "-noprofile" || w == "-nologo" || w == "-noninteractive") continue;
    // These options take a value, which is skipped with them. As the last word, without a value,
    // such an option falls through and becomes the command text.
    if ((w == "-executionpolicy" || w == "-outputformat" || w == "-inputformat") &&
        i + 1 < words.size()) {
      ++i;
      continue;
    }
    if (w == "-file" && i + 1 < words.size()) {
      a.file = words[i + 1];
      a.file_args.assign(words.begin() + long(i) + 2, words.end());
      return a;
    }
    // For a lone "-Command" this moves i to words.size(), the range below is empty and so is the
    // command. A word that is no known option starts the command itself.
    if (w == "-command") ++i;
    a.command = Join({words.begin() + long(std::min(i, words.size())), words.end()});
    return a;
  }
  return a;
}

Output Run(const std::string& invoked, const std::vector<std::string>& words, Context& context) {
  Call call;
  call.invoked = invoked;
  call.program = ProgramName(invoked);
  call.words = words;
  // The key keeps the case and the ".exe" of the name and includes options such as -Command,
  // because it is built before PowerShell's arguments are parsed. Without arguments it is the bare
  // name, with no trailing blank.
  if (auto fixed = FromFixtures(context.fixtures(),
                                Basename(invoked) + (words.empty() ? "" : " " + Join(words))))
    return *fixed;
  if (call.program == "powershell") {
    PowerShellArgs args = ParsePowerShellArgs(words);
    if (!args.file.empty()) return RunScript(args, context);
    call.line = args.command;
  } else {
    call.line = Join(words);
  }
  if (const Entry* e = Find(call.program, call.line, call.captures))
    return e->handler(call, context);
  return NotRecognized(call);
}

}  // namespace tv::platform::wincmd
