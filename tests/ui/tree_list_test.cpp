#include <QAction>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "ui/ids.h"
#include "ui/file_list.h"
#include "ui/folder_tree.h"
#include "ui/transfer_dialogs.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using testing::WindowFixture;
using Names = std::vector<std::string>;

// A device root with folders, files and links of every kind.
void fillRoot(const test::TempDir& root) {
  root.makeFolder("beta");
  root.makeFolder("Alpha/inner");
  root.makeFolder("empty");
  root.writeFile("Alpha/a.txt", "a");
  root.writeFile("notes/n.txt", "n");
  root.makeLink("notes", "Projects.lnk");        // a link to a folder, shown as "Projects"
  root.makeLink("missing", "broken");            // a link to nothing
  root.writeFile("b.txt", std::string(1536, 'b'));
  root.writeFile("A.dat", "");
  root.writeFile("c.bin", std::string(1048576, 'c'));
  root.makeLink("b.txt", "Notes.txt.lnk");       // a link to a file, listed as "Notes.txt"
  root.makeLink("/", "outside");                 // leads out of the root: never shown
}

TEST(FolderTree, RootIsExpandedAndSelectedAtStartUp) {
  WindowFixture f(true);
  fillRoot(f.root);
  f.start();
  FolderTree* tree = f.window->tree();
  QTreeWidgetItem* root = tree->rootItem();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0).toStdString(), "\\");
  EXPECT_TRUE(tree->entryFor(root)->flags & entryflag::IsRoot);
  EXPECT_TRUE(root->isExpanded());
  EXPECT_EQ(tree->currentItem(), root);
  EXPECT_EQ(f.engine->session.CurrentFolder, "\\");
  // Folders and links to folders, sorted; no desktop item on the small layout.
  EXPECT_EQ(testing::WindowFixture::childNames(root), (Names{"Alpha", "beta", "empty", "notes", "Projects"}));
  EXPECT_TRUE(f.messages.empty());
}

TEST(FolderTree, LargeLayoutAddsTheDesktopItem) {
  WindowFixture f(false);
  f.root.makeFolder("Desktop");
  f.start("\\Desktop");
  QTreeWidgetItem* root = f.window->tree()->rootItem();
  EXPECT_EQ(testing::WindowFixture::childNames(root), (Names{"( Desktop )", "Desktop"}));
  struct Case { const char* path; const char* shown; };
  for (Case c : {Case{"\\Windows\\Desktop", "( Desktop )"}, Case{"Desktop", "Desktop"}, Case{"\\a\\", "Desktop"}})
    EXPECT_EQ(FolderTree::desktopDisplayName(c.path), c.shown) << c.path;
}

TEST(FolderTree, CollapseForgetsAndReExpandShowsNewFolder) {
  WindowFixture f(true);
  fillRoot(f.root);
  f.start();
  FolderTree* tree = f.window->tree();
  QTreeWidgetItem* alpha = FolderTree::childNamed(tree->rootItem(), "Alpha");
  ASSERT_NE(alpha, nullptr);
  alpha->setExpanded(true);
  EXPECT_EQ(testing::WindowFixture::childNames(alpha), (Names{"inner"}));
  tree->setCurrentItem(alpha->child(0));
  EXPECT_EQ(f.engine->session.CurrentFolder, "\\Alpha\\inner");

  alpha->setExpanded(false);
  EXPECT_EQ(alpha->childCount(), 0);
  // The selection inside moved up to the collapsed folder.
  EXPECT_EQ(tree->currentItem(), alpha);
  EXPECT_EQ(f.engine->session.CurrentFolder, "\\Alpha");

  f.root.makeFolder("Alpha/later");
  alpha->setExpanded(true);
  EXPECT_EQ(testing::WindowFixture::childNames(alpha), (Names{"inner", "later"}));
}

TEST(FolderTree, EmptyFolderLosesItsExpandButton) {
  WindowFixture f(true);
  fillRoot(f.root);
  f.start();
  QTreeWidgetItem* empty = FolderTree::childNamed(f.window->tree()->rootItem(), "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  empty->setExpanded(true);
  EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
  // A folder with files but no subfolders loses it too.
  QTreeWidgetItem* notes = FolderTree::childNamed(f.window->tree()->rootItem(), "notes");
  notes->setExpanded(true);
  EXPECT_EQ(notes->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
}

TEST(FolderTree, LinkToFolderListsItsTarget) {
  WindowFixture f(true);
  fillRoot(f.root);
  f.start();
  FolderTree* tree = f.window->tree();
  QTreeWidgetItem* projects = FolderTree::childNamed(tree->rootItem(), "Projects");
  ASSERT_NE(projects, nullptr);
  const FolderEntry* e = tree->entryFor(projects);
  EXPECT_TRUE(e->isShortcut());
  EXPECT_EQ(e->path, "\\Projects.lnk");
  EXPECT_EQ(e->targetPath, "\\notes");
  EXPECT_EQ(e->targetName, "notes");
  tree->setCurrentItem(projects);
  EXPECT_EQ(f.engine->session.CurrentFolder, "\\notes");
  EXPECT_EQ(f.listNames(), (Names{"n.txt"}));
}

TEST(FolderTree, VanishedFolderShowsTheErrorBox) {
  WindowFixture f(true);
  fillRoot(f.root);
  f.start();
  QTreeWidgetItem* beta = FolderTree::childNamed(f.window->tree()->rootItem(), "beta");
  std::filesystem::remove(f.root.path() + "/beta");
  beta->setExpanded(true);
  ASSERT_EQ(f.messages.size(), 1u);
  // The caption carries the file layer's code for a folder that is not there.
  EXPECT_TRUE(f.messages[0].caption == "An 2 error occured." || f.messages[0].caption == "An 3 error occured.")
      << f.messages[0].caption;
  EXPECT_EQ(f.messages[0].text, "Generic, Line=878, File=KmTree");

  f.window->tree()->setCurrentItem(beta);
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[1].text, "Generic, Line=997, File=KmTree");
  EXPECT_TRUE(f.listNames().empty());
  EXPECT_EQ(f.engine->session.CurrentFolder, "\\beta");
}

TEST(FileList, RowsSortedWithSizesAndDates) {
  setenv("TZ", "UTC0", 1);
  tzset();
  WindowFixture f(false);
  fillRoot(f.root);
  f.root.writeFile("dated.txt", "x", 1015319223);  // 2002-03-05 09:07:03 UTC
  f.start();
  EXPECT_EQ(f.listNames(), (Names{"A.dat", "b.txt", "c.bin", "dated.txt", "Notes.txt"}));
  EXPECT_EQ(f.listColumn(1), (Names{"0", "2KB", "1.0MB", "1", "2KB"}));
  EXPECT_EQ(f.listColumn(2)[3], "2002/03/05 09:07:03");
  unsetenv("TZ");
  tzset();

  // The link to a file is sent as its target.
  const auto& contents = f.window->list()->folderContents();
  auto link = std::find_if(contents.begin(), contents.end(), [](const FileEntry& e) { return e.name == "Notes.txt"; });
  ASSERT_NE(link, contents.end());
  EXPECT_EQ(link->flags & (entryflag::IsShortcut | entryflag::ShortcutToFile),
            entryflag::IsShortcut | entryflag::ShortcutToFile);
  EXPECT_EQ(link->effectivePath(), "\\b.txt");
  EXPECT_EQ(link->sendName(), "b.txt");
}

TEST(FileList, SelectedRowsGoToSendListInDisplayOrder) {
  WindowFixture f(false);
  fillRoot(f.root);
  f.start();
  FileList* list = f.window->list();
  ASSERT_EQ(list->topLevelItemCount(), 4);
  // Selected bottom-up; collected top-down.
  for (int row : {3, 2, 0}) list->topLevelItem(row)->setSelected(true);
  ASSERT_TRUE(list->collectSelectedFiles());
  Names sent;
  for (const FileEntry& e : f.engine->session.SendList) sent.push_back(e.name);
  EXPECT_EQ(sent, (Names{"A.dat", "c.bin", "Notes.txt"}));

  f.window->commands().selectAll->trigger();
  ASSERT_TRUE(list->collectSelectedFiles());
  EXPECT_EQ(f.engine->session.SendList.size(), 4u);
  EXPECT_TRUE(f.window->lineWatchRunning());
}

TEST(FileList, SendWithNothingSelectedDoesNothing) {
  WindowFixture f(false);
  fillRoot(f.root);
  f.start();
  bool opened = false;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&] { opened = true; });
  f.window->commands().sendFiles->trigger();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(f.engine->session.SendList.empty());
  EXPECT_TRUE(f.messages.empty());
  EXPECT_TRUE(f.window->lineWatchRunning());
}

}  // namespace
}  // namespace kestrel::ui
