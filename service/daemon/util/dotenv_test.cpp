/*
 * Pins down the environment file syntax and the precedence between files. The ParseEnv tests run
 * tables of texts against the exact assignments or the exact error message, without touching the
 * process environment. The EnvFiles fixture writes real files into a temporary folder and loads
 * them into the environment of the test process, so it clears its variables before and after each
 * test.
 */
#include "dotenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kit/testing/temp_dir.h"

namespace tv::util {
namespace {

// Compares whole lists, so order and the place of a reassigned key count too. In "X=1" with
// "A=$X-${X}-$Y-${Y}", X yields 1 twice and the unassigned Y yields nothing, which leaves "1-1--".
TEST(ParseEnv, Table) {
  struct Case {
    const char* text;
    EnvAssignments want;
  } cases[] = {
      {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
      {"A: 1\nB=x:y\nC:x=y\n", {{"A", "1"}, {"B", "x:y"}, {"C", "x=y"}}},
      {"export A=1\n  export   B = 2\nexportC=3\n", {{"A", "1"}, {"B", "2"}, {"exportC", "3"}}},
      {"\n# a comment\n   # indented\nA=1 # trailing\nB=x#y\n", {{"A", "1"}, {"B", "x"}}},
      {"A='a # $B \\n'\nB=\"b # c\"\n", {{"A", "a # $B \\n"}, {"B", "b # c"}}},
      {"A=\"l1\\nl2\\rx\\ty\\\\z\\\"q\"\n", {{"A", "l1\nl2\rxty\\z\"q"}}},
      {"A=unquoted\\n\n", {{"A", "unquoted\\n"}}},
      {"X=1\nA=$X-${X}-$Y-${Y}\n", {{"X", "1"}, {"A", "1-1--"}}},
      {"X=1\nA=\"${X}/$X\"\nB='${X}'\n", {{"X", "1"}, {"A", "1/1"}, {"B", "${X}"}}},
      {"X=1\nA=\\$X \\${X}\nB=\"\\$X\"\n", {{"X", "1"}, {"A", "$X ${X}"}, {"B", "$X"}}},
      {"x=1\nA=$x-${x}-$-${}-${X\n", {{"x", "1"}, {"A", "$x-${x}-$-${}-${X"}}},
      {"A=$B\nB=2\n", {{"A", ""}, {"B", "2"}}},
      {"A=1\nA=2\nB=$A\n", {{"A", "2"}, {"B", "2"}}},
      {"A=\r\nB=\"\"\r\n", {{"A", ""}, {"B", ""}}},
      {"A=\" padded \"\nB=  ' x '  \n", {{"A", " padded "}, {"B", " x "}}},
      {"A=\"half\nB='x\n", {{"A", "\"half"}, {"B", "'x"}}},
  };
  for (const auto& c : cases) {
    auto got = ParseEnv(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Two cases put a good line before the broken one, to show that it does not rescue the text.
// "KEY#=1" fails because the comment is cut first, leaving "KEY" without a separator.
TEST(ParseEnv, LinesThatFailTheFile) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"A=1\nno separator\n", "Can't separate key from value"},
      {"A=1\n# B=2\nKEY#=1\n", "Can't separate key from value"},
      {"=1\n", "Can't use an empty key"},
      {"A=" + std::string(64 * 1024, 'x') + "\n", "line longer than 64 KiB"},
  };
  for (const auto& c : cases) {
    auto got = ParseEnv(c.text);
    ASSERT_FALSE(got.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(got.error().Message(), c.error);
  }
  // "A=" takes 2 bytes, so 65536 - 2 characters of value hit the limit exactly; the failing case
  // above has 65538.
  EXPECT_TRUE(ParseEnv("A=" + std::string(64 * 1024 - 2, 'x')).ok())
      << "a line of exactly 64 KiB is fine";
}

TEST(EnvFileNames, ByBuildEnvironment) {
  using V = std::vector<std::string>;
  EXPECT_EQ(EnvFileNames("production"), V{".env"});
  EXPECT_EQ(EnvFileNames("early_access"), V{".env"});
  EXPECT_EQ(EnvFileNames("staging"), (V{".env.staging", ".env"}));
  EXPECT_EQ(EnvFileNames("development"), (V{".env.development", ".env"}));
  // Names match case-sensitively, so this one falls through to the development files.
  EXPECT_EQ(EnvFileNames("Production"), (V{".env.development", ".env"}));
  EXPECT_EQ(EnvFileNames(""), (V{".env.development", ".env"}));
}

class EnvFiles : public ::testing::Test {
 protected:
  // Clears values inherited from the shell or a previous test; LoadEnvFile would otherwise skip
  // those keys.
  void SetUp() override {
    for (const char* k : kKeys) unsetenv(k);
  }
  void TearDown() override {
    for (const char* k : kKeys) unsetenv(k);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::vector<std::string> Paths(const std::string& environment) {
    std::vector<std::string> out;
    for (const auto& n : EnvFileNames(environment)) out.push_back(dir_ + "/" + n);
    return out;
  }
  // The marker tells an unset variable from one set to empty text.
  static std::string Get(const char* k) {
    const char* v = getenv(k);
    return v ? v : "(unset)";
  }
  // A variable that a new test loads must be added here, or it leaks into later tests.
  static constexpr const char* kKeys[] = {"TV_DOTENV_A", "TV_DOTENV_B", "TV_DOTENV_C",
                                          "TV_DOTENV_REAL"};
  // Must stay declared before dir_, which is initialised from its path.
  testkit::TempDir tmp_{"tv-dotenv"};
  std::string dir_ = tmp_.path();
};

TEST_F(EnvFiles, EarlierFileAndRealEnvironmentWin) {
  Write(".env.staging", "TV_DOTENV_A=staging\nTV_DOTENV_REAL=staging\n");
  Write(".env", "TV_DOTENV_A=env\nTV_DOTENV_B=env\nTV_DOTENV_REAL=env\n");
  setenv("TV_DOTENV_REAL", "", 1);  // set, though empty, counts as set
  // An Error converts to true when it holds a failure, so false means that both files loaded.
  EXPECT_FALSE(LoadEnvFiles(Paths("staging")));
  EXPECT_EQ(Get("TV_DOTENV_A"), "staging");
  EXPECT_EQ(Get("TV_DOTENV_B"), "env");
  EXPECT_EQ(Get("TV_DOTENV_REAL"), "");
}

TEST_F(EnvFiles, FailingFileStopsTheLaterOnes) {
  // Staging without its own file loads nothing at all.
  Write(".env", "TV_DOTENV_B=env\n");
  tv::Error missing = LoadEnvFiles(Paths("staging"));
  // The message names the first file in load order; .env exists but is not reached.
  EXPECT_EQ(missing.Message(), "open " + dir_ + "/.env.staging: No such file or directory");
  EXPECT_EQ(Get("TV_DOTENV_B"), "(unset)");

  // A file that fails to parse sets none of its own keys either.
  Write(".env.development", "TV_DOTENV_A=dev\nbroken line\nTV_DOTENV_C=dev\n");
  EXPECT_EQ(LoadEnvFiles(Paths("development")).Message(), "Can't separate key from value");
  EXPECT_EQ(Get("TV_DOTENV_A"), "(unset)");
  EXPECT_EQ(Get("TV_DOTENV_B"), "(unset)");

  EXPECT_TRUE(LoadEnvFiles({dir_}));  // a folder cannot be read as a file
  // Production reads .env alone, so the broken development file does not matter, and B is set for
  // the first time here.
  EXPECT_FALSE(LoadEnvFiles(Paths("production")));
  EXPECT_EQ(Get("TV_DOTENV_B"), "env");
}

}  // namespace
}  // namespace tv::util
