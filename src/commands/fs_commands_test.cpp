/*
 * Drives the file-system and path commands through a real Dispatcher over a temporary folder tree,
 * and asks the asset lookup directly. The fixture builds the tree, the scope and the grants, and
 * its call method sends one invocation and checks that exactly one answer comes back. The
 * Dispatcher has no spawner, so async bodies run inline and the answer is there when dispatch
 * returns. Most tests are tables of cases run in order on one tree, so a case can rely on files
 * left by those before it.
 */
#include "commands/fs_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/path_commands.h"
#include "kit/base64.h"
#include "kit/testing/temp_dir.h"
#include "permissions/asset_scope.h"

namespace tivoran::shell {
namespace {
namespace fs = std::filesystem;

// Reads the disk directly and not through the commands under test. A file that cannot be opened
// gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A user's folders with the three roots of the scope, a folder outside them, and links from
// inside the scope to the outside.
class FsCommandsTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so what one test writes is not seen by the next.
  FsCommandsTest() {
    for (const char* d :
         {"res", "cache/com.tivoran.desktop/assets", "cache/other", "Downloads", "Documents"})
      fs::create_directories(dir_ / d);
    std::ofstream(dir_ / "res/tivoran-desktop.log") << "service log\n";
    // The only entry in Documents at the start; a test below counts the entries there to show that
    // nothing was added.
    std::ofstream(dir_ / "Documents/secret.txt") << "secret";
    // Makes docs/secret.txt look like a path inside Downloads although the file lies in Documents.
    fs::create_directory_symlink(dir_ / "Documents", dir_ / "Downloads/docs");
    // Its target does not exist, so a write that followed the link would create planted.txt in
    // Documents.
    fs::create_symlink("../Documents/planted.txt", dir_ / "Downloads/dangling");
    // Leads from one root of the scope to another, so reading through it has to work.
    fs::create_symlink(dir_ / "res/tivoran-desktop.log", dir_ / "Downloads/log-link");
    folders_ = {dir_ / "res", dir_ / "cache", dir_ / "Downloads"};
    installFsCommands(d_, std::make_shared<permissions::FsScope>(folders_, "com.tivoran.desktop"),
                      folders_, files_);
    // The resolve command starts relative paths from /work, which keeps its expected results
    // independent of where the tests run.
    installPathCommands(d_, folders_, "/work");
    // Without a capability set the dispatcher refuses plugin keys, and no case would reach its
    // command.
    d_.setCapabilities(&permissions::applicationCapabilities());
  }

  // Collecting the answers in a list reveals a lost or a doubled reply. Capturing the local list
  // by reference works only because the bodies run before dispatch returns; with a worker thread
  // this would have to wait.
  Answer call(const std::string& command, Json args, const std::string& window = "main") {
    std::vector<Answer> answers;
    d_.dispatch(Invocation{command, std::move(args), false, window},
                [&](Answer a) { answers.push_back(std::move(a)); });
    EXPECT_EQ(answers.size(), 1u) << command;
    // A default Answer has ok set, so a lost reply shows up through the count check above and not
    // through this value.
    return answers.empty() ? Answer{} : answers[0];
  }

  // Declared first, so it is constructed before the members that use its paths and destroyed after
  // them.
  tv::testkit::TempDir dir_{"fs-commands"};
  permissions::BaseFolders folders_;
  // Shared with the installed commands, so that a test can drop a window's files behind their
  // back.
  std::shared_ptr<FileResources> files_ = std::make_shared<FileResources>();
  Dispatcher d_;
};

Json cacheOpts() {
  // The JSON library reads a list of pairs that begin with strings as an object, so this is
  // {"baseDir":"cache"} and not an array.
  return {{"baseDir", "cache"}};
}

// The cases build on each other: exists answers false, the write makes the file, exists then
// answers true and the read returns the text. Reordering them changes the expected results.
TEST_F(FsCommandsTest, InsideTheScopeTheCallDoesTheThing) {
  const std::string dl = dir_ / "Downloads";
  struct Case {
    std::string command;
    Json args;
    Json result;
  };
  // The image bytes are given with their length of 6, because a plain C string would end at the
  // NUL after 4. In "caf\xe9" the last byte is a broken sequence in UTF-8, so the text read gives
  // the three bytes of U+FFFD in its place, while the file keeps the original byte.
  const Case cases[] = {
      // The device cache as the pages keep it, relative to the cache base folder.
      {"plugin:fs|exists",
       {{"path", "com.tivoran.desktop/assets/zemradb.json"}, {"options", cacheOpts()}},
       false},
      {"plugin:fs|mkdir",
       {{"path", "com.tivoran.desktop/assets/devices"},
        {"options", {{"baseDir", "cache"}, {"recursive", true}}}},
       nullptr},
      {"plugin:fs|write_text_file",
       {{"path", "com.tivoran.desktop/assets/zemradb.json"},
        {"data", "{\"version\":\"7\"}"},
        {"options", cacheOpts()}},
       nullptr},
      {"plugin:fs|exists",
       {{"path", "com.tivoran.desktop/assets/zemradb.json"}, {"options", cacheOpts()}},
       true},
      {"plugin:fs|read_text_file",
       {{"path", "com.tivoran.desktop/assets/zemradb.json"}, {"options", cacheOpts()}},
       "{\"version\":\"7\"}"},
      {"plugin:fs|write_file",
       {{"path", "com.tivoran.desktop/assets/devices/42.png"},
        {"data", tv::Base64Encode(std::string("\x89PNG\0\x01", 6))},
        {"options", cacheOpts()}},
       nullptr},
      {"plugin:fs|read_file",
       {{"path", "com.tivoran.desktop/assets/devices/42.png"}, {"options", cacheOpts()}},
       tv::Base64Encode(std::string("\x89PNG\0\x01", 6))},
      // The support file: the service's log read from the resource folder, written to Downloads.
      {"plugin:fs|read_file",
       {{"path", "tivoran-desktop.log"}, {"options", {{"baseDir", "resource"}}}},
       tv::Base64Encode("service log\n")},
      {"plugin:fs|write_file",
       {{"path", dl + "/support.log"}, {"data", tv::Base64Encode("copy")}},
       nullptr},
      // A link that stays inside the scope is followed.
      {"plugin:fs|read_text_file", {{"path", dl + "/log-link"}}, "service log\n"},
      // Text that is not UTF-8 reads with replacement characters.
      {"plugin:fs|write_file",
       {{"path", dl + "/latin1.txt"}, {"data", tv::Base64Encode("caf\xe9")}},
       nullptr},
      {"plugin:fs|read_text_file", {{"path", dl + "/latin1.txt"}}, "caf\xef\xbf\xbd"},
      {"plugin:fs|remove", {{"path", dl + "/latin1.txt"}}, nullptr},
      {"plugin:fs|exists", {{"path", dl + "/latin1.txt"}}, false},
      // The tray pop-up has the same scope.
      {"plugin:fs|exists", {{"path", dl + "/support.log"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Answer a = call(c.command, c.args);
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, c.result);
  }
  // Looks at the disk as well, since a write and a read that agree with each other could both be
  // using the wrong place.
  EXPECT_EQ(slurp(dir_ / "cache/com.tivoran.desktop/assets/zemradb.json"), "{\"version\":\"7\"}");
  EXPECT_EQ(slurp(dl + "/support.log"), "copy");
  // Grants go by window label, so this shows that the second window may call the command too and
  // gets the same folders.
  EXPECT_TRUE(call("plugin:fs|exists", {{"path", dl + "/support.log"}}, "tray_window").ok);
}

// Here the beginning of the error tells which stage refused the call: "invalid args" comes from
// the dispatcher, "forbidden path" from the scope check, and "failed to" from the body after the
// scope had agreed.
TEST_F(FsCommandsTest, OutsideTheScopeOrWithBadArgumentsNothingHappens) {
  const std::string dl = dir_ / "Downloads";
  const std::string docs = dir_ / "Documents";
  struct Case {
    std::string command;
    Json args;
    std::string error;  // the answer begins with it
  };
  // The dangling link shows the two stages at work. The scope sees a plain name inside Downloads
  // and lets it pass, and then O_NOFOLLOW makes the open fail, so the expected text is "failed to
  // write" and not "forbidden path". The last read_file case names a folder, which opens but is
  // not a regular file.
  const Case cases[] = {
      {"plugin:fs|read_text_file", {{"path", docs + "/secret.txt"}}, "forbidden path: "},
      {"plugin:fs|write_text_file",
       {{"path", docs + "/new.txt"}, {"data", "x"}},
       "forbidden path: "},
      // ".." out of a root, also below a base folder.
      {"plugin:fs|write_text_file",
       {{"path", dl + "/../Documents/new.txt"}, {"data", "x"}},
       "forbidden path: "},
      {"plugin:fs|write_text_file",
       {{"path", "com.tivoran.desktop/../other/x"}, {"data", "x"}, {"options", cacheOpts()}},
       "forbidden path: "},
      {"plugin:fs|mkdir",
       {{"path", "../../Documents/made"}, {"options", {{"baseDir", "download"}}}},
       "forbidden path: "},
      // The cache base folder itself is not the application's cache folder.
      {"plugin:fs|write_text_file",
       {{"path", "other/x"}, {"data", "x"}, {"options", cacheOpts()}},
       "forbidden path: "},
      // Links leading out: a folder link and a dangling file link.
      {"plugin:fs|read_text_file", {{"path", dl + "/docs/secret.txt"}}, "forbidden path: "},
      {"plugin:fs|write_text_file",
       {{"path", dl + "/docs/new.txt"}, {"data", "x"}},
       "forbidden path: "},
      {"plugin:fs|write_text_file",
       {{"path", dl + "/dangling"}, {"data", "x"}},
       "failed to write "},
      {"plugin:fs|open",
       {{"path", dl + "/dangling"}, {"options", {{"write", true}, {"create", true}}}},
       "failed to open "},
      {"plugin:fs|remove",
       {{"path", dl + "/docs"}, {"options", {{"recursive", true}}}},
       "forbidden path: "},
      // Names that are not UTF-8, relative paths, base folders the pages do not have.
      {"plugin:fs|write_text_file",
       {{"path", dl + "/bad\xff.txt"}, {"data", "x"}},
       "path is not valid UTF-8"},
      {"plugin:fs|read_text_file", {{"path", "Downloads/a"}}, "path must be absolute: Downloads/a"},
      {"plugin:fs|read_text_file",
       {{"path", "/etc/passwd"}, {"options", cacheOpts()}},
       "path must be relative"},
      {"plugin:fs|read_text_file",
       {{"path", "a"}, {"options", {{"baseDir", "home"}}}},
       "unknown base directory: home"},
      {"plugin:fs|read_text_file", {{"path", std::string("/tmp/a\0b", 8)}}, "forbidden path: "},
      // Argument errors come before the scope.
      {"plugin:fs|write_file",
       {{"path", dl + "/x"}},
       "invalid args `data` for command `plugin:fs|write_file`"},
      {"plugin:fs|write_file",
       {{"path", dl + "/x"}, {"data", "not base64!"}},
       "data is not Base64 text"},
      {"plugin:fs|exists", {{"path", 5}}, "invalid args `path` for command `plugin:fs|exists`"},
      {"plugin:fs|exists", {{"path", dl}, {"options", "cache"}}, "invalid args `options`"},
      {"plugin:fs|read_file", {{"path", dl + "/missing"}}, "failed to read "},
      {"plugin:fs|read_file", {{"path", dl}}, "failed to read "},
      {"plugin:fs|write", {{"rid", 999}, {"data", ""}}, "unknown resource id"},
      {"plugin:resources|close", {{"rid", 999}}, "unknown resource id"},
  };
  for (const Case& c : cases) {
    // One case has the byte FF in its path, and a strict dump would throw on it before the call is
    // made.
    SCOPED_TRACE(c.command + " " + c.args.dump(-1, ' ', false, Json::error_handler_t::replace));
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    // Stops the test here if the value is no string, because get<std::string>() below would throw.
    ASSERT_TRUE(a.value.is_string());
    // A search from the end limited to position 0 is a test for a prefix. Only the beginning is
    // compared, since the rest can hold the temporary folder's path, which differs between runs.
    EXPECT_EQ(a.value.get<std::string>().rfind(c.error, 0), 0u) << a.value;
  }
  // Nothing was written outside the scope, and the links are as they were.
  EXPECT_EQ(std::distance(fs::directory_iterator(docs), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir_ / "cache/other/x"));
  EXPECT_TRUE(fs::is_symlink(dl + "/docs"));
  // is_symlink looks at the link itself; exists would follow it and answer false for a target that
  // is not there.
  EXPECT_TRUE(fs::is_symlink(dl + "/dangling"));
}

// Follows one resource id through open, two writes and close. The file starts with a text longer
// than the new content, so if truncate were ignored the end of the old text would remain and the
// comparison would fail.
TEST_F(FsCommandsTest, StreamedWriteThroughAFileOfTheWindow) {
  const std::string path = dir_ / "Downloads/tivoran-desktop-1.4.0-x86_64.exe";
  std::ofstream(path) << "an older download that is longer";
  Answer opened =
      call("plugin:fs|open",
           {{"path", path}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
  // The steps below need a real id; without it they would send an error text as rid.
  ASSERT_TRUE(opened.ok) << opened.value;
  const Json rid = opened.value;
  // The chunks are 2 and 7 bytes long and the answers must say so, not the Base64 lengths. The
  // descriptor keeps its position between the calls, so the second chunk lands behind the first
  // and gives "MZchunk-2".
  for (const char* chunk : {"MZ", "chunk-2"}) {
    Answer w = call("plugin:fs|write", {{"rid", rid}, {"data", tv::Base64Encode(chunk)}});
    EXPECT_EQ(w.value, Json(std::strlen(chunk)));
  }
  // Another window cannot use or close the file.
  EXPECT_FALSE(call("plugin:fs|write", {{"rid", rid}, {"data", "eA=="}}, "tray_window").ok);
  // Had this closed the file, the close by the owning window on the next line would find no such
  // id and fail.
  EXPECT_FALSE(call("plugin:resources|close", {{"rid", rid}}, "tray_window").ok);
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  // The id is dead once closed. The comparison that follows also shows that no "x", the decoded
  // "eA==", got into the file from the refused writes.
  EXPECT_FALSE(call("plugin:fs|write", {{"rid", rid}, {"data", "eA=="}}).ok);
  EXPECT_EQ(slurp(path), "MZchunk-2");

  // A page that goes leaves no file open.
  Answer again = call("plugin:fs|open", {{"path", path}, {"options", {{"append", true}}}});
  ASSERT_TRUE(again.ok);
  // Acts on the same table the commands hold, so the id just handed out must be unknown in the
  // next call.
  files_->dropWindow("main");
  EXPECT_FALSE(call("plugin:fs|write", {{"rid", again.value}, {"data", "eA=="}}).ok);
}

TEST_F(FsCommandsTest, PathCommands) {
  struct Case {
    std::string command;
    Json args;
    bool ok;
    Json answer;  // the result, or the beginning of the error
  };
  // In the join case the ".." takes back "a", so /home/u/Downloads, a and ../b.log give
  // /home/u/Downloads/b.log. The extension is what follows the last dot, "gz" for a.tar.gz and
  // without the dot, while basename is given ".png" with its dot to turn 7.png into 7.
  const Case cases[] = {
      {"plugin:path|resolve_directory", {{"directory", "download"}}, true, folders_.download},
      {"plugin:path|resolve_directory", {{"directory", "resource"}}, true, folders_.resource},
      {"plugin:path|resolve_directory",
       {{"directory", "cache"}, {"path", "com.tivoran.desktop/assets/devices/7.png"}},
       true,
       folders_.cache + "/com.tivoran.desktop/assets/devices/7.png"},
      {"plugin:path|resolve_directory",
       {{"directory", "cache"}, {"path", "../.ssh"}},
       false,
       "path must stay inside the base directory"},
      {"plugin:path|resolve_directory",
       {{"directory", "cache"}, {"path", "/etc"}},
       false,
       "path must stay inside the base directory"},
      {"plugin:path|resolve_directory",
       {{"directory", "document"}},
       false,
       "unknown base directory: document"},
      {"plugin:path|join",
       {{"paths", {"/home/u/Downloads", "a", "../b.log"}}},
       true,
       "/home/u/Downloads/b.log"},
      {"plugin:path|join", {{"paths", {"/a", 3}}}, false, "invalid args `paths`"},
      {"plugin:path|resolve", {{"paths", {"x", "./y/"}}}, true, "/work/x/y"},
      {"plugin:path|normalize", {{"path", "/a//b/./c/.."}}, true, "/a/b"},
      {"plugin:path|normalize", {{"path", ""}}, true, "."},
      {"plugin:path|is_absolute", {{"path", "/a"}}, true, true},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, true, false},
      {"plugin:path|dirname", {{"path", "/d/tivoran-desktop-1.4.0-x86_64.exe"}}, true, "/d"},
      {"plugin:path|dirname", {{"path", "/"}}, false, "path has no parent"},
      {"plugin:path|basename",
       {{"path", "/d/tivoran-desktop-1.4.0-x86_64.exe"}},
       true,
       "tivoran-desktop-1.4.0-x86_64.exe"},
      {"plugin:path|basename", {{"path", "/d/7.png"}, {"ext", ".png"}}, true, "7"},
      {"plugin:path|basename", {{"path", "/"}}, false, "path has no file name"},
      {"plugin:path|extname", {{"path", "/d/a.tar.gz"}}, true, "gz"},
      {"plugin:path|extname", {{"path", "/d/README"}}, false, "path has no extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Answer a = call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok) << a.value;
    // A result has to match as a whole. An error is compared by its beginning, so a case can leave
    // out the reason, as "invalid args `paths`" does.
    if (c.ok) {
      EXPECT_EQ(a.value, c.answer);
    } else {
      ASSERT_TRUE(a.value.is_string());
      EXPECT_EQ(a.value.get<std::string>().rfind(c.answer.get<std::string>(), 0), 0u) << a.value;
    }
  }
}

// What encodeURIComponent makes of a path.
std::string encodeComponent(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte above 127 in a signed char would be negative, which isalnum does not
  // accept and which would index outside the hex digits.
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || std::strchr("-_.!~*'()", ch) != nullptr) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      // The high half comes first: "/" is 2F in hexadecimal and becomes "%2F", so the slashes
      // inside the path are escaped as well.
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// The asset scope is narrower than the one the commands use: Downloads and the resource folder are
// open to them but must be refused here.
TEST_F(FsCommandsTest, AssetProtocolServesOnlyTheCacheFolder) {
  const permissions::FsScope scope = permissions::assetScope(folders_, "com.tivoran.desktop");
  const std::string icons = dir_ / "cache/com.tivoran.desktop/assets/devices";
  fs::create_directories(icons);
  std::ofstream(icons + "/42.png") << "png";
  // The name lies in the cache folder but the file does not, so judging by the name alone would
  // serve the secret.
  fs::create_symlink(dir_ / "Documents/secret.txt", icons + "/leak.png");
  // Leads to a folder that the commands may use and the asset lookup may not.
  fs::create_symlink(dir_ / "Downloads", icons + "/dl");
  std::ofstream(dir_ / "Downloads/x.png") << "png";

  struct Case {
    std::string urlPath;  // as the web view requests it
    std::optional<std::string> file;
  };
  // The lookup answers with links resolved, and the temporary folder may itself lie behind one, so
  // the expected paths start from the canonical folder.
  const std::string real = fs::canonical(icons).string();
  // In the ".." case three steps up from assets/devices end in the cache base folder, so the path
  // means cache/other/x.png, outside the application's own folder. The last cases break the escape
  // itself: "%2" is cut short and "%zz" has no hex digits.
  const Case cases[] = {
      // The page's form: "/" + encodeURIComponent(absolute path); also when the file is missing.
      {"/" + encodeComponent(icons + "/42.png"), real + "/42.png"},
      {"/" + encodeComponent(icons + "/7.png"), real + "/7.png"},
      {icons + "/42.png", real + "/42.png"},
      // Outside the cache folder: other roots of the file-system scope, ".." and links out.
      {"/" + encodeComponent(dir_ / "Downloads/x.png"), std::nullopt},
      {"/" + encodeComponent(icons + "/../../../other/x.png"), std::nullopt},
      {"/" + encodeComponent(icons + "/leak.png"), std::nullopt},
      {"/" + encodeComponent(icons + "/dl/x.png"), std::nullopt},
      {"/" + encodeComponent(dir_ / "res/tivoran-desktop.log"), std::nullopt},
      // Bytes that are not UTF-8, a NUL, broken escapes, a relative path.
      {"/" + encodeComponent(icons + "/\xff.png"), std::nullopt},
      {"/" + encodeComponent(icons) + "%00.png", std::nullopt},
      {"/" + encodeComponent(icons) + "%2", std::nullopt},
      {"/" + encodeComponent(icons) + "%zz", std::nullopt},
      {"relative.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.urlPath);
    // Compares optionals, so an expected nullopt fails on any path at all, and an expected path
    // fails on a refusal.
    EXPECT_EQ(permissions::assetFile(c.urlPath, scope), c.file);
  }
  // The upper-case ending shows that the extension is matched without regard to case; svg gets the
  // general binary type and not an image type.
  EXPECT_EQ(permissions::assetMediaType("/a/42.PNG"), "image/png");
  EXPECT_EQ(permissions::assetMediaType("/a/x.svg"), "application/octet-stream");
}

}  // namespace
}  // namespace tivoran::shell
