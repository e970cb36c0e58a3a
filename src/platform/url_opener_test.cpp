/*
 * Checks the opener through a real child process: a generated script records its argument count
 * and first argument, and the test compares them with the URL it passed.
 */
#include "platform/url_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tivoran::platform {
namespace {

namespace fs = std::filesystem;

// The opener runs the program with the URL as its one argument: no shell sees the text.
TEST(XdgUrlOpenerTest, PassesTheUrlAsOneArgument) {
  fs::path dir = fs::temp_directory_path() / ("tv_opener_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "record.sh";
  const fs::path out = dir / "args";
  {
    std::ofstream s(script);
    // The script writes to a temporary name and renames it, so the waiting loop cannot see a
    // half-written file.
    s << "#!/bin/sh\n{ echo \"$#\"; printf '%s' \"$1\"; } > '" << out.string() << ".tmp'\nmv '"
      << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  // Quotes, spaces, a command substitution and backticks would all be altered or run by a shell.
  const std::string url =
      "https://a.example/?q=\"x\" $(touch " + (dir / "pwned").string() + ")&b=`id`;'c' d";

  XdgUrlOpener opener(script.string());
  opener.open(url);
  // Waits up to about 2 s, since open() does not wait for the script.
  for (int i = 0; i < 200 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + url);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  fs::remove_all(dir);
}

TEST(XdgUrlOpenerTest, MissingProgramIsSilent) {
  XdgUrlOpener opener("/nonexistent/tivoran-opener");
  opener.open("https://a.example");
}

}  // namespace
}  // namespace tivoran::platform
