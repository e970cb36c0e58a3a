/*
 * Checks the text functions against tables of input and expected output, and the XDG folder
 * lookups against an environment map. Each mimeapps result is also passed to the reader and
 * through the editor again, which ties the two functions together. The lookup tests change the map
 * between checks and their lambdas hold it by reference, so each expectation depends on the
 * assignments above it. Only the last test writes a file, in a temporary folder.
 */
#include "platform/deep_link_xdg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "kit/testing/temp_dir.h"
#include "platform/xdg_dirs.h"

namespace tivoran::platform {
namespace {

TEST(DeepLinkXdg, ExecQuotesOnlyWhereTheRulesAsk) {
  struct Case {
    std::string program;
    std::optional<std::string> exec;
  };
  // The literals add C++ escaping to the two layers under test: the expected value for /o/$(id)
  // stands in the file as "/o/\\$(id)" %u. A percent sign is doubled but does not call for quotes,
  // while a semicolon calls for quotes but takes no backslash.
  const Case cases[] = {
      {"/opt/tivoran/tivoran-desktop", "/opt/tivoran/tivoran-desktop %u"},
      {"/opt/100%/t", "/opt/100%%/t %u"},
      {"/opt/Tivoran Desktop/t", "\"/opt/Tivoran Desktop/t\" %u"},
      // Inside quotes: \" \` \$ \\ for the Exec rules, then every backslash doubled for the
      // string rules of the file.
      {"/o p/a\"b`c$d\\e", "\"/o p/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e\" %u"},
      {"/o/$(id)", "\"/o/\\\\$(id)\" %u"},
      {"/o/x;y", "\"/o/x;y\" %u"},
      {"/o/new\nline", std::nullopt},
      {"/o/\x7f", std::nullopt},
      {"/o/\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(desktopExec(c.program), c.exec) << c.program;
}

TEST(DeepLinkXdg, DesktopEntryReadsBackItsExec) {
  const std::string entry = desktopEntry("\"/o p/t\" %u", {"tivoran-desktop-dl"});
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tivoran-desktop-dl;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
  // The value comes back as written, with its quotes, which is what lets the registry compare it
  // directly with a fresh desktopExec result.
  EXPECT_EQ(desktopEntryExec(entry), "\"/o p/t\" %u");
  // Only the entry's own group counts.
  EXPECT_EQ(desktopEntryExec("[Desktop Action x]\nExec=other\n[Desktop Entry]\nExec = mine %u\n"),
            "mine %u");
  EXPECT_EQ(desktopEntryExec("[Desktop Action x]\nExec=other\n"), std::nullopt);
  EXPECT_EQ(desktopEntryExec(""), std::nullopt);
}

TEST(DeepLinkXdg, MimeappsKeepsEverythingButOurDefault) {
  const std::string type = "x-scheme-handler/tivoran-desktop-dl";
  const std::string ours = "tivoran-desktop.desktop";
  struct Case {
    std::string before;
    std::string after;
  };
  // Covers each way the entry can be placed: a new group, with a blank line before it when other
  // text exists; the end of an existing group, ahead of its trailing blank line; and the spot of
  // an earlier default, whose later duplicate is dropped. The last input has no final newline and
  // gains one.
  const Case cases[] = {
      {"", "[Default Applications]\n" + type + "=" + ours + ";\n"},
      {"[Added Associations]\ntext/plain=ed.desktop;\n",
       "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n" + type + "=" +
           ours + ";\n"},
      {"[Default Applications]\ntext/html=web.desktop;\n\n[Added Associations]\nx=y;\n",
       "[Default Applications]\ntext/html=web.desktop;\n" + type + "=" + ours +
           ";\n\n[Added Associations]\nx=y;\n"},
      {"# mine\n[Default Applications]\n" + type + "=other.desktop;\ntext/html=web.desktop;\n" +
           type + "=dup.desktop;\n",
       "# mine\n[Default Applications]\n" + type + "=" + ours + ";\ntext/html=web.desktop;\n"},
      // A second group of the same name is left alone; the first takes the entry.
      {"[Default Applications]\na=b;\n[Default Applications]\n" + type + "=other.desktop;",
       "[Default Applications]\na=b;\n" + type + "=" + ours + ";\n[Default Applications]\n" + type +
           "=other.desktop;\n"},
  };
  for (const Case& c : cases) {
    const std::string after = withDefaultHandler(c.before, type, ours);
    EXPECT_EQ(after, c.after) << c.before;
    // In the last case a second group still names other.desktop, yet the reader stops at the first
    // group's entry.
    EXPECT_EQ(defaultHandler(after, type), ours);
    EXPECT_EQ(withDefaultHandler(after, type, ours), after) << "a second run changes nothing";
  }
  // With several handlers listed, the first is taken, and blanks around "=" are no obstacle.
  EXPECT_EQ(defaultHandler("[Default Applications]\n" + type + " = a.desktop;b.desktop;\n", type),
            "a.desktop");
  EXPECT_EQ(defaultHandler("[Added Associations]\n" + type + "=a.desktop;\n", type), std::nullopt);
  // The wanted type is only the beginning of this key, so it must not match.
  EXPECT_EQ(defaultHandler("[Default Applications]\n" + type + "x=a.desktop;\n", type),
            std::nullopt);
}

TEST(XdgDirs, FromTheVariablesOrHome) {
  std::map<std::string, std::string> env;
  Getenv getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The map is still empty: with neither the variable nor HOME there is no folder to name.
  EXPECT_EQ(xdgDataHome(getenv), std::nullopt);
  // The trailing slash must not show up as a double slash in the results.
  env["HOME"] = "/home/u/";
  EXPECT_EQ(xdgDataHome(getenv), "/home/u/.local/share");
  EXPECT_EQ(xdgConfigHome(getenv), "/home/u/.config");
  env["XDG_DATA_HOME"] = "relative/share";  // ignored, as the rules say
  // An empty variable counts as unset, so the place under HOME is used.
  env["XDG_CONFIG_HOME"] = "";
  EXPECT_EQ(xdgDataHome(getenv), "/home/u/.local/share");
  EXPECT_EQ(xdgConfigHome(getenv), "/home/u/.config");
  env["XDG_DATA_HOME"] = "/x/share";
  env["XDG_CONFIG_HOME"] = "/x/config";
  EXPECT_EQ(xdgDataHome(getenv), "/x/share");
  EXPECT_EQ(xdgConfigHome(getenv), "/x/config");
  env.erase("XDG_DATA_HOME");
  // The root folder as HOME is the edge case of dropping the trailing slash: the result must stay
  // absolute and start with a single slash.
  env["HOME"] = "/";
  EXPECT_EQ(xdgDataHome(getenv), "/.local/share");
  EXPECT_EQ(xdgCacheHome(getenv), "/.cache");
}

TEST(XdgDirs, DownloadsAsXdgUserDirsNamesThem) {
  struct Case {
    std::string file;
    std::optional<std::string> folder;
  };
  // A trailing slash and a CRLF line end are tolerated, and the last assignment wins. A name that
  // merely begins with $HOME, a relative value with or without quotes, and a commented line all
  // give nullopt.
  const Case cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       "/home/u/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl/\"\r\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/a\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=relative\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"dl\"\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(downloadDirFromUserDirs(c.file, "/home/u"), c.folder);
  }

  // The environment first, then the file in the config folder, then ~/Downloads.
  tv::testkit::TempDir dir("xdg-dirs");
  std::map<std::string, std::string> env = {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", dir.path()}};
  Getenv getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The file has not been written yet, so the lookup falls back to the folder under HOME.
  EXPECT_EQ(xdgDownloadDir(getenv), "/home/u/Downloads");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next lookup reads it.
  std::ofstream(dir / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Stažené\"\n";
  EXPECT_EQ(xdgDownloadDir(getenv), "/home/u/Stažené");
  // The file still names another folder, so this shows that the variable wins.
  env["XDG_DOWNLOAD_DIR"] = "/mnt/dl";
  EXPECT_EQ(xdgDownloadDir(getenv), "/mnt/dl");
}

}  // namespace
}  // namespace tivoran::platform
