/*
 * These tests check how the user's folders are worked out from HOME, XDG_CONFIG_HOME,
 * XDG_STATE_HOME and a user-dirs.dirs file, and how the personal folder falls back to simpler
 * choices. Each test points HOME into a fresh temporary directory through ScopedEnv, so the real
 * environment is put back once the test ends.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "settings/option_store.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Only the first set of a name saves its old value, so setting it again in the same test still
  // restores the value from before the test. A variable that was unset is saved as nullopt and
  // unset again at the end.
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  // Maps each variable name to its value from before the first set.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(UserFolders, XdgVariablesWithHomeDefaults) {
  test::TempDir dir;
  ScopedEnv env;
  // The home folder is never created in this test, because these paths come from the variables
  // alone.
  env.set("HOME", dir.file("home"));
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(ConfigHome(), dir.file("home/.config"));
  EXPECT_EQ(StateHome(), dir.file("home/.local/state"));
  EXPECT_EQ(OptionStore::defaultPath(), dir.file("home/.config/Marrowfield/Kestrelink/Options"));
  EXPECT_EQ(StateFolder(), dir.file("home/.local/state/Marrowfield/Kestrelink"));
  EXPECT_EQ(DocumentsFolder(), dir.file("home/Documents"));
  EXPECT_EQ(DesktopFolder(), dir.file("home/Desktop"));

  env.set("XDG_CONFIG_HOME", dir.file("cfg"));
  env.set("XDG_STATE_HOME", "relative/state");  // not absolute: ignored, as XDG says
  EXPECT_EQ(ConfigFolder(), dir.file("cfg/Marrowfield/Kestrelink"));
  EXPECT_EQ(StateHome(), dir.file("home/.local/state"));
}

TEST(UserFolders, UserDirsFileNamesDocumentsAndDesktop) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("HOME", dir.file("home"));
  // The config home is the temp root itself, so the user-dirs.dirs file written just below is
  // found there.
  env.set("XDG_CONFIG_HOME", dir.path());
  test::writeFile(dir.file("user-dirs.dirs"),
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DESKTOP_DIR=\"/srv/shared desk/\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n"
                  "XDG_DOCUMENTS_DIR_OLD=\"$HOME/Old\"\n"
                  "XDG_MUSIC_DIR=\"relative/ignored\"\n");
  // $HOME is expanded, and the _OLD key is not taken for XDG_DOCUMENTS_DIR.
  EXPECT_EQ(DocumentsFolder(), dir.file("home/Papiere"));
  // The trailing slash is dropped and the space is kept.
  EXPECT_EQ(DesktopFolder(), "/srv/shared desk");
  // A relative entry is not valid: the default stands.
  test::writeFile(dir.file("user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"Papiere\"\n");
  EXPECT_EQ(DocumentsFolder(), dir.file("home/Documents"));
}

TEST(UserFolders, PersonalFolderIsDocumentsElseHomeBelowTheRootElseTheRoot) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("HOME", dir.file("home"));
  env.set("XDG_CONFIG_HOME", dir.file("home/.config"));
  ASSERT_EQ(mkdir(dir.file("home").c_str(), 0700), 0);
  FileSystem fs(dir.path());
  // Home exists but Documents does not, so home is chosen.
  EXPECT_EQ(PersonalFolderPath(fs), dir.file("home"));  // no documents folder yet
  ASSERT_EQ(mkdir(dir.file("home/Documents").c_str(), 0700), 0);
  EXPECT_EQ(PersonalFolderPath(fs), dir.file("home/Documents"));
  // A root that holds neither.
  ASSERT_EQ(mkdir(dir.file("other").c_str(), 0700), 0);
  FileSystem elsewhere(dir.file("other"));
  // With neither Documents nor home under this root, the root itself is used.
  EXPECT_EQ(PersonalFolderPath(elsewhere), elsewhere.root());
}

}  // namespace
}  // namespace kestrel
