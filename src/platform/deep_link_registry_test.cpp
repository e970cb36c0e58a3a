/*
 * Runs the registry on real files in a temporary folder, with an environment map that points the
 * data and config homes into it, so the user's own desktop settings are not touched. One test
 * follows a program through first registration, a move and the loss of its default; the other
 * drives the error texts. Steps build on the files left by the steps before them, so their order
 * matters.
 */
#include "platform/deep_link_registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "platform/deep_link_xdg.h"

namespace tivoran::platform {
namespace {

class DeepLinkRegistryTest : public ::testing::Test {
 protected:
  DeepLinkRegistryTest() {
    env_["HOME"] = dir_.filePath("home").toStdString();
    env_["XDG_DATA_HOME"] = dir_.filePath("data").toStdString();
    env_["XDG_CONFIG_HOME"] = dir_.filePath("config").toStdString();
  }
  Getenv getenv() {
    // Captures the fixture, not a copy of the map, so a registry already built sees later changes
    // to env_.
    return [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  }
  XdgDeepLinkRegistry registry(const std::string& program) {
    return XdgDeepLinkRegistry({"tivoran-desktop-dl"}, program, getenv());
  }
  QString read(const QString& rel) {
    QFile f(dir_.filePath(rel));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  void write(const QString& rel, const QByteArray& text) {
    QDir().mkpath(QFileInfo(dir_.filePath(rel)).path());
    QFile f(dir_.filePath(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }

  QTemporaryDir dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(DeepLinkRegistryTest, RegistersOncePerPlaceOfTheProgram) {
  // Starts with another handler for our scheme, which must be replaced, and an unrelated type,
  // which must survive.
  write("config/mimeapps.list",
        "[Default Applications]\ntext/html=web.desktop;\nx-scheme-handler/tivoran-desktop-dl="
        "old.desktop;\n");
  auto here = registry("/opt/a/tivoran-desktop");
  EXPECT_EQ(here.isRegistered("tivoran-desktop-dl"), (std::variant<bool, std::string>(false)));
  ASSERT_EQ(here.registerAll(), "");
  EXPECT_EQ(here.isRegistered("tivoran-desktop-dl"), (std::variant<bool, std::string>(true)));
  EXPECT_EQ(read("config/mimeapps.list"),
            "[Default Applications]\ntext/html=web.desktop;\n"
            "x-scheme-handler/tivoran-desktop-dl=tivoran-desktop.desktop;\n");
  EXPECT_TRUE(read("data/applications/tivoran-desktop.desktop")
                  .contains("\nExec=/opt/a/tivoran-desktop %u\n"));

  // Moved: the entry names the old place, so the next start registers again.
  auto moved = registry("/opt/b c/tivoran-desktop");
  // The list still names our entry here; the differing Exec path alone makes the answer false.
  EXPECT_EQ(moved.isRegistered("tivoran-desktop-dl"), (std::variant<bool, std::string>(false)));
  ASSERT_EQ(moved.registerAll(), "");
  EXPECT_EQ(moved.isRegistered("tivoran-desktop-dl"), (std::variant<bool, std::string>(true)));
  EXPECT_TRUE(read("data/applications/tivoran-desktop.desktop")
                  .contains("\nExec=\"/opt/b c/tivoran-desktop\" %u\n"));

  // Another handler made the default by the user or another program: not registered.
  write("config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/tivoran-desktop-dl=other.desktop;\n");
  EXPECT_EQ(moved.isRegistered("tivoran-desktop-dl"), (std::variant<bool, std::string>(false)));
}

TEST_F(DeepLinkRegistryTest, FailuresAreReportedNotHidden) {
  // No list yet, no folders yet: made.
  EXPECT_EQ(registry("/opt/a/t").registerAll(), "");
  // A folder where the list should be cannot be read or replaced.
  QFile::remove(dir_.filePath("config/mimeapps.list"));
  // The path now exists but is no regular file, so reading it gives an error and registerAll stops
  // before writing the list.
  QDir().mkpath(dir_.filePath("config/mimeapps.list"));
  auto r = registry("/opt/a/t");
  EXPECT_TRUE(std::holds_alternative<std::string>(r.isRegistered("tivoran-desktop-dl")));
  EXPECT_NE(r.registerAll(), "");
  // The path is encoded before the list is read, so this text is returned although the folder
  // still blocks the list.
  EXPECT_EQ(registry("/opt/a/new\nline").registerAll(),
            "the program's path cannot stand in a desktop entry");
  // Without HOME and both XDG variables no folder can be derived.
  env_.clear();
  EXPECT_EQ(registry("/opt/a/t").registerAll(), "no home folder");
}

}  // namespace
}  // namespace tivoran::platform
