/*
 * Checks how the main window lays itself out and wires its commands, with WindowFixture building
 * and starting a window in the small or the large layout. A table test pins the width rule of
 * ChooseSmallScreen. Two layout tests compare the splitter panes, menu texts, command-bar order
 * and shortcuts. The later tests feed values into the fixture's engine options, emit the Options
 * menu's aboutToShow or trigger its actions, and read the outcome back through receiveRequest,
 * sendRequest and autoReceiveFolder. menuTitles and menuItems flatten the menu bar into strings,
 * so a whole menu set is checked in one comparison.
 */
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QToolBar>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "ui/command_row.h"
#include "ui/file_list.h"
#include "ui/folder_tree.h"
#include "ui/ids.h"
#include "ui/layout_choice.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using testing::WindowFixture;

// Lists the text of each top-level menu-bar action in bar order. In the large layout these texts
// keep their '&' mnemonic markers.
std::vector<std::string> menuTitles(MainWindow& w) {
  std::vector<std::string> out;
  for (QAction* a : w.menuBar()->actions()) out.push_back(a->text().toStdString());
  return out;
}

// Walks the menus left to right and lists every item's text, skipping separators. The result is
// one flat list, so menu boundaries are not checked here, only the overall order. Every menu-bar
// action must carry a menu, because m->menu() is dereferenced.
std::vector<std::string> menuItems(MainWindow& w) {
  std::vector<std::string> out;
  for (QAction* m : w.menuBar()->actions())
    for (QAction* a : m->menu()->actions())
      if (!a->isSeparator()) out.push_back(a->text().toStdString());
  return out;
}

// The threshold is inclusive. With Auto, widths up to 400 give the small layout and 401 upward
// give the large one. Small and Large override the width either way: 1920 with Small is small, and
// 320 with Large is large.
TEST(Layout, ScreenWidthChoosesLayout) {
  struct Case {
    int width;
    LayoutOverride override;
    bool small;
  };
  const Case cases[] = {
      {240, LayoutOverride::Auto, true},   {400, LayoutOverride::Auto, true},
      {401, LayoutOverride::Auto, false},  {1920, LayoutOverride::Auto, false},
      {1920, LayoutOverride::Small, true}, {320, LayoutOverride::Large, false},
  };
  // The width is streamed so a failing row can be identified. Two rows share 1920 and differ only
  // in the override.
  for (const Case& c : cases) EXPECT_EQ(ChooseSmallScreen(c.width, c.override), c.small) << c.width;
}

TEST(Layout, SmallScreenStacksFormTreeAndListWithShortMenus) {
  // 400 is the top of the small range, so this also carries the boundary into a real window.
  WindowFixture f(ChooseSmallScreen(400, LayoutOverride::Auto));
  f.start();
  MainWindow& w = *f.window;
  ASSERT_TRUE(w.smallScreen());
  // The small layout has no command bar. Its commands sit in commandRow, which must also be the
  // splitter's first pane.
  EXPECT_EQ(w.commandBar(), nullptr);
  ASSERT_NE(w.commandRow(), nullptr);
  QSplitter* s = w.splitter();
  // A vertical splitter stacks the command row, the tree and the list from top to bottom. The
  // exact count of 3 guards the widget(i) lookups that follow.
  EXPECT_EQ(s->orientation(), Qt::Vertical);
  ASSERT_EQ(s->count(), 3);
  EXPECT_EQ(s->widget(0), w.commandRow());
  EXPECT_EQ(s->widget(1), w.tree());
  EXPECT_EQ(s->widget(2), w.list());

  // Compared with the large layout, the small menus drop the '&' mnemonics and the trailing "..."
  // while keeping the same items in the same order.
  EXPECT_EQ(menuTitles(w), (std::vector<std::string>{"File", "Options", "Help"}));
  EXPECT_EQ(menuItems(w), (std::vector<std::string>{
                              "Send files", "Receive files", "Select All", "Refresh", "Quit",
                              "Serial line settings", "ZMODEM options", "Partner software",
                              "Kanji code conversion", "Receive automatically",
                              "Resume interrupted files", "When a received file exists",
                              "Receive folder", "Transfer log", "About Kestrelink"}));
  // The same keys as the large layout.
  struct Accel {
    QAction* action;
    const char* keys;
  };
  // commands() exposes the window's QActions, so the shortcuts are checked on the very actions the
  // menus use. Unlike the large-layout test, this list also checks Ctrl+L on transferLog.
  const MainWindow::Commands& c = w.commands();
  for (Accel a :
       {Accel{c.selectAll, "Ctrl+A"}, Accel{c.quit, "Ctrl+Q"}, Accel{c.receiveFiles, "Ctrl+R"},
        Accel{c.sendFiles, "Ctrl+S"}, Accel{c.refresh, "F5"}, Accel{c.transferLog, "Ctrl+L"}})
    EXPECT_EQ(a.action->shortcut(), QKeySequence(a.keys)) << a.keys;

  // The command row holds the selector, showing the first file type.
  EXPECT_EQ(w.fileTypeSelector(), w.commandRow()->fileTypeList());
  // The selector starts at index 0. Of its three entries, FileTypeSelectionReachesTheRequests maps
  // index 2 to FileType::Binary.
  EXPECT_EQ(w.fileTypeSelector()->currentText().toStdString(), "FileType <Default>");
  EXPECT_EQ(w.fileTypeSelector()->count(), 3);
}

TEST(Layout, LargeScreenPutsTreeBesideListUnderCommandBar) {
  // 401 is the first width that gives the large layout.
  WindowFixture f(ChooseSmallScreen(401, LayoutOverride::Auto));
  f.start();
  MainWindow& w = *f.window;
  ASSERT_FALSE(w.smallScreen());
  EXPECT_EQ(w.commandRow(), nullptr);
  QSplitter* s = w.splitter();
  EXPECT_EQ(s->orientation(), Qt::Horizontal);
  ASSERT_EQ(s->count(), 2);
  EXPECT_EQ(s->widget(0), w.tree());
  EXPECT_EQ(s->widget(1), w.list());

  ASSERT_NE(w.commandBar(), nullptr);
  // In this layout the file-type selector is parented to the command bar rather than to a command
  // row, and it must be at least kFileTypeComboWidth wide.
  EXPECT_EQ(w.fileTypeSelector()->parentWidget(), w.commandBar());
  EXPECT_GE(w.fileTypeSelector()->width(), kFileTypeComboWidth);
  // Each command-bar action becomes a token: "|" for a separator, "widget" for an action with no
  // object name, otherwise its object name. The whole bar, doubled separators included, is then
  // compared in order.
  std::vector<std::string> bar;
  for (QAction* a : w.commandBar()->actions())
    bar.push_back(a->isSeparator()            ? "|"
                  : a->objectName().isEmpty() ? "widget"
                                              : a->objectName().toStdString());
  EXPECT_EQ(bar, (std::vector<std::string>{"widget", "|", "|", "receiveButton", "|", "|", "|",
                                           "sendButton", "|"}));

  // The usual mnemonics, one letter each and none twice in a menu; Qt shows the keys.
  EXPECT_EQ(menuTitles(w), (std::vector<std::string>{"&File", "&Options", "&Help"}));
  EXPECT_EQ(menuItems(w),
            (std::vector<std::string>{"&Send files...", "&Receive files...", "Select &All",
                                      "Re&fresh", "&Quit", "&Serial line settings...",
                                      "&ZMODEM options...", "&Partner software...",
                                      "&Kanji code conversion...", "Receive &automatically",
                                      "Res&ume interrupted files", "When a received file &exists",
                                      "Receive &folder...", "Transfer &log", "&About Kestrelink"}));
  // This loop does not skip separators, so it passes only when every action in each menu has an
  // '&'. The letter after the '&', lower-cased, must be new within its menu: "&Send files..." and
  // "Select &All" give 's' and 'a'.
  for (QAction* m : w.menuBar()->actions()) {
    std::set<QChar> keys;
    for (QAction* a : m->menu()->actions()) {
      const qsizetype amp = a->text().indexOf('&');
      ASSERT_GE(amp, 0) << a->text().toStdString();
      EXPECT_TRUE(keys.insert(a->text()[amp + 1].toLower()).second) << a->text().toStdString();
    }
  }
  struct Accel {
    QAction* action;
    const char* keys;
  };
  const MainWindow::Commands& c = w.commands();
  // Same accelerators as the small layout, without transferLog.
  for (Accel a :
       {Accel{c.selectAll, "Ctrl+A"}, Accel{c.quit, "Ctrl+Q"}, Accel{c.receiveFiles, "Ctrl+R"},
        Accel{c.sendFiles, "Ctrl+S"}, Accel{c.refresh, "F5"}})
    EXPECT_EQ(a.action->shortcut(), QKeySequence(a.keys)) << a.keys;
  EXPECT_EQ(w.fileTypeSelector()->currentText().toStdString(), "FileType <Default>");
  // The log below the panes, and the status bar's two parts.
  EXPECT_TRUE(w.transferLogDock()->isVisibleTo(&w));
  // Automatic receive starts checked, and the status bar's line-state part reads "Idle".
  EXPECT_TRUE(c.autoReceive->isChecked());
  EXPECT_EQ(w.lineStateLabel()->text(), "Idle");
}

// The check mark shows the loaded setting when the menu opens, and a click changes it.
TEST(Layout, ResumeCommandFollowsAndSetsTheOption) {
  // false selects the large layout, the same bool that ChooseSmallScreen returns.
  WindowFixture f(false);
  f.start();
  MainWindow& w = *f.window;
  QAction* resume = w.commands().resumeFiles;
  ASSERT_TRUE(resume->isCheckable());
  // The Options menu is the second menu-bar entry, matching the titles checked above.
  QMenu* options = w.menuBar()->actions().at(1)->menu();
  // Each pass loads the option, then emits aboutToShow, which must copy it into the check mark.
  // The trigger then flips both the mark and the option, so 1 becomes 0 and 0 becomes 1.
  for (int loaded : {1, 0}) {
    f.engine->options().resumeInterrupted = loaded;
    emit options->aboutToShow();
    EXPECT_EQ(resume->isChecked(), loaded != 0);
    resume->trigger();
    EXPECT_EQ(f.engine->options().resumeInterrupted, loaded != 0 ? 0 : 1);
  }
}

// The rule for names already taken: the loaded setting is marked when the menu opens,
// a choice sets it, and it reaches the receive request (Ask unless chosen otherwise).
TEST(Layout, ExistingFileRuleFollowsAndReachesTheRequest) {
  WindowFixture f(false);
  f.start();
  MainWindow& w = *f.window;
  const MainWindow::Commands& c = w.commands();
  // With nothing chosen yet, the receive request asks about names already taken.
  EXPECT_EQ(w.receiveRequest().existingFiles, ExistingFileRule::Ask);
  QMenu* options = w.menuBar()->actions().at(1)->menu();
  struct Case {
    ExistingFileChoice loaded;
    QAction* marked;
    QAction* chosen;
    ExistingFileRule rule;
  };
  // Each row loads one choice and expects its action marked, then picks the next choice in the
  // cycle Ask, Skip, KeepBoth, Replace. Over the four rows every action is both marked and chosen
  // once, and the last row returns to Ask.
  const Case cases[] = {
      {ExistingFileChoice::Ask, c.existingAsk, c.existingSkip, ExistingFileRule::Skip},
      {ExistingFileChoice::Skip, c.existingSkip, c.existingKeepBoth, ExistingFileRule::KeepBoth},
      {ExistingFileChoice::KeepBoth, c.existingKeepBoth, c.existingReplace,
       ExistingFileRule::Replace},
      {ExistingFileChoice::Replace, c.existingReplace, c.existingAsk, ExistingFileRule::Ask},
  };
  for (const Case& k : cases) {
    f.engine->options().existingFiles = k.loaded;
    emit options->aboutToShow();
    EXPECT_TRUE(k.marked->isChecked());
    k.chosen->trigger();
    EXPECT_EQ(w.receiveRequest().existingFiles, k.rule);
  }
}

// A receive the partner starts goes to the chosen folder, else to the desktop's download
// folder, never to the home folder itself.
TEST(Layout, AutoReceiveFolderIsTheChosenOrTheDownloadFolder) {
  WindowFixture f(false);
  f.start();
  // XDG_CONFIG_HOME is saved, then pointed into the fixture's temporary root so the user-dirs.dirs
  // written below is the one read. It is restored after the loop.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  const std::string config = f.root.path() + "/config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  struct Case {
    const char* userDirs;  // user-dirs.dirs; null: none
    std::string expected;
  };
  const std::string home = QDir::homePath().toStdString();
  // A download folder below $HOME is used as written. One that is $HOME itself falls back to home
  // + "/Downloads", and so does having no file at all.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home + "/Fetched"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home + "/Downloads"},
      {nullptr, home + "/Downloads"},
  };
  for (const Case& c : cases) {
    // Clearing config on each pass stops one row's file from reaching the next, which matters for
    // the row with no file.
    std::filesystem::remove_all(config);
    if (c.userDirs) f.root.writeFile("config/user-dirs.dirs", c.userDirs);
    EXPECT_EQ(f.window->autoReceiveFolder().string(), c.expected) << (c.userDirs ? c.userDirs : "");
  }
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  // A chosen receive folder takes precedence over the download folder.
  f.engine->options().receiveFolder = f.root.path() + "/in";
  EXPECT_EQ(f.window->autoReceiveFolder().string(), f.root.path() + "/in");
}

TEST(Layout, FileTypeSelectionReachesTheRequests) {
  WindowFixture f(false);
  f.start();
  MainWindow& w = *f.window;
  struct Case {
    int index;
    int returned;
    int selected;
  };
  // Rows are {index, returned, selected}. Indices 0 to 2 are selected and returned. Indices 3 and
  // -1 return -1 and leave the previous selection (1) in force. The last row goes back to 0, and
  // both requests follow each time.
  const Case cases[] = {{2, 2, 2}, {1, 1, 1}, {3, -1, 1}, {-1, -1, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(w.setFileTypeSelection(c.index), c.returned) << c.index;
    EXPECT_EQ(w.receiveRequest().fileType, static_cast<FileType>(c.selected)) << c.index;
    EXPECT_EQ(w.sendRequest().fileType, static_cast<FileType>(c.selected)) << c.index;
  }
  // The user's choice counts as well, and no selection reads as Default.
  w.fileTypeSelector()->setCurrentIndex(2);
  EXPECT_EQ(w.receiveRequest().fileType, FileType::Binary);
  w.fileTypeSelector()->setCurrentIndex(-1);
  EXPECT_EQ(w.sendRequest().fileType, FileType::Default);
  EXPECT_EQ(w.selectedFileType(), 0);
}

}  // namespace
}  // namespace kestrel::ui
