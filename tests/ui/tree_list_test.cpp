/*
 * Checks the folder tree and file list of the main window against a temporary root filled on disk.
 * Each test builds a WindowFixture, fills or changes f.root, calls start(), then drives the tree,
 * the list or the window's commands. It compares item texts, the window's browse state and
 * f.messages, where error boxes are recorded instead of shown. fillRoot gives most tests the same
 * mix of folders, files and links, so their expected names and sizes follow from it.
 */
#include <QAction>
#include <QMenu>
#include <QThread>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <filesystem>

#include "ui/file_list.h"
#include "ui/folder_tree.h"
#include "ui/ids.h"
#include "ui/transfer_dialogs.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using testing::WindowFixture;
using Names = std::vector<std::string>;

// A root folder with folders, files and links of every kind.
void fillRoot(const test::TempDir& root) {
  // Of these entries, the tree expects Alpha, beta, empty, notes and Projects under the root. The
  // root's list expects A.dat, b.txt, c.bin and Notes.txt. Neither shows broken or outside.
  root.makeFolder("beta");
  root.makeFolder("Alpha/inner");
  root.makeFolder("empty");
  root.writeFile("Alpha/a.txt", "a");
  root.writeFile("notes/n.txt", "n");
  root.makeLink("notes", "Projects.lnk");  // a link to a folder, shown as "Projects"
  root.makeLink("missing", "broken");      // a link to nothing
  // 1536 bytes is 1.5 × 1024, shown as "1.5 KiB". The 1048576 bytes of c.bin are 1024 × 1024,
  // shown as "1.0 MiB". A.dat's empty contents show as "0 B".
  root.writeFile("b.txt", std::string(1536, 'b'));
  root.writeFile("A.dat", "");
  root.writeFile("c.bin", std::string(1048576, 'c'));
  root.makeLink("b.txt", "Notes.txt.lnk");  // a link to a file, listed as "Notes.txt"
  root.makeLink("/", "outside");            // leads out of the root: never shown
}

TEST(FolderTree, RootIsExpandedAndSelectedAtStartUp) {
  WindowFixture f(true);
  fillRoot(f.root);
  f.start();
  FolderTree* tree = f.window->tree();
  QTreeWidgetItem* root = tree->rootItem();
  ASSERT_NE(root, nullptr);
  // The root shows by its folder's own name.
  EXPECT_EQ(root->text(0).toStdString(), std::filesystem::path(f.root.path()).filename().string());
  EXPECT_TRUE(tree->entryFor(root)->flags & entryflag::IsRoot);
  EXPECT_TRUE(root->isExpanded());
  EXPECT_EQ(tree->currentItem(), root);
  // Selecting the root at start-up already makes the fs root the browsed folder, before any click.
  EXPECT_EQ(f.window->browseState().currentFolder, f.fs.root());
  // Folders and links to folders, sorted; no desktop item on the small layout.
  EXPECT_EQ(testing::WindowFixture::childNames(root),
            (Names{"Alpha", "beta", "empty", "notes", "Projects"}));
  // No error box is expected, although a broken link and a link leading outside the root are both
  // present and left out.
  EXPECT_TRUE(f.messages.empty());
}

TEST(FolderTree, LargeLayoutAddsTheDesktopItem) {
  WindowFixture f(false);
  f.root.makeFolder("Desktop");
  // The desktop path given to start() is the real Desktop folder, so the tree shows it twice:
  // first the added desktop item, named in parentheses, then the plain folder.
  f.start(f.root.file("Desktop"));
  QTreeWidgetItem* root = f.window->tree()->rootItem();
  EXPECT_EQ(testing::WindowFixture::childNames(root), (Names{"( Desktop )", "Desktop"}));
  struct Case {
    const char* path;
    const char* shown;
  };
  // The desktop item is named by its path's last component in parentheses, with a backslash kept
  // as a plain character. A path ending in a slash, as "/a/" and "/" do, falls back to the name
  // Desktop.
  for (Case c : {Case{"/home/me/Desktop", "( Desktop )"}, Case{"/home/me/a\\b", "( a\\b )"},
                 Case{"/a/", "Desktop"}, Case{"/", "Desktop"}})
    EXPECT_EQ(FolderTree::desktopDisplayName(c.path), c.shown) << c.path;
  // The root is also named by its last component, except that "/" stays "/".
  for (Case c : {Case{"/home/me", "me"}, Case{"/", "/"}})
    EXPECT_EQ(FolderTree::rootDisplayName(c.path), c.shown);
}

TEST(FolderTree, CollapseForgetsAndReExpandShowsNewFolder) {
  WindowFixture f(true);
  fillRoot(f.root);
  f.start();
  FolderTree* tree = f.window->tree();
  QTreeWidgetItem* alpha = FolderTree::childNamed(tree->rootItem(), "Alpha");
  ASSERT_NE(alpha, nullptr);
  // Expanding reads the folder from disk, and selecting its child makes that child the browsed
  // folder.
  alpha->setExpanded(true);
  EXPECT_EQ(testing::WindowFixture::childNames(alpha), (Names{"inner"}));
  tree->setCurrentItem(alpha->child(0));
  EXPECT_EQ(f.window->browseState().currentFolder, f.fs.root() / "Alpha/inner");

  // Collapsing drops the children rather than hiding them, which is why a folder made afterwards
  // on disk shows on the next expand.
  alpha->setExpanded(false);
  EXPECT_EQ(alpha->childCount(), 0);
  // The selection inside moved up to the collapsed folder.
  EXPECT_EQ(tree->currentItem(), alpha);
  EXPECT_EQ(f.window->browseState().currentFolder, f.fs.root() / "Alpha");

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
  // An unread folder offers the expand button even when it is empty. The reading done on expanding
  // finds no subfolders and removes the button.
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
  // The item drops the link's .lnk ending, while the entry keeps both the link's own path and the
  // folder it leads to. Browsing uses the target, so the list shows the files of notes.
  const FolderEntry* e = tree->entryFor(projects);
  EXPECT_TRUE(e->isShortcut());
  EXPECT_EQ(e->path, f.fs.root() / "Projects.lnk");
  EXPECT_EQ(e->targetPath, f.fs.root() / "notes");
  EXPECT_EQ(e->targetName, "notes");
  tree->setCurrentItem(projects);
  EXPECT_EQ(f.window->browseState().currentFolder, f.fs.root() / "notes");
  EXPECT_EQ(f.listNames(), (Names{"n.txt"}));
}

TEST(FolderTree, VanishedFolderShowsTheErrorBox) {
  WindowFixture f(true);
  fillRoot(f.root);
  f.start();
  QTreeWidgetItem* beta = FolderTree::childNamed(f.window->tree()->rootItem(), "beta");
  // The folder is deleted after the tree was built, so its item still exists, and only expanding
  // it discovers the loss.
  std::filesystem::remove(f.root.path() + "/beta");
  beta->setExpanded(true);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].caption, "Folder cannot be opened");
  EXPECT_EQ(f.messages[0].text,
            "The folder " + f.root.file("beta") +
                " cannot be opened: it is no longer there (deleted or moved?).");

  // Listing its files says the same.
  f.window->tree()->setCurrentItem(beta);
  // Selecting the same vanished folder reports again with the same text and leaves the list empty.
  // It still records beta as the current folder.
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[1].text, f.messages[0].text);
  EXPECT_TRUE(f.listNames().empty());
  EXPECT_EQ(f.window->browseState().currentFolder, f.fs.root() / "beta");
}

TEST(FileList, RowsSortedWithSizesAndDates) {
  // Dates are shown in local time, so the zone is set to UTC for the expected date text to hold on
  // any machine. tzset makes the C library read the new TZ.
  setenv("TZ", "UTC0", 1);
  tzset();
  WindowFixture f(false);
  fillRoot(f.root);
  f.root.writeFile("dated.txt", "x", 1015319223);  // 2002-03-05 09:07:03 UTC
  f.start();
  // The expected order mixes cases: a plain byte order would put A.dat and Notes.txt before b.txt,
  // since uppercase letters sort first.
  EXPECT_EQ(f.listNames(), (Names{"A.dat", "b.txt", "c.bin", "dated.txt", "Notes.txt"}));
  // Notes.txt shows the 1536 bytes of the b.txt it leads to, and dated.txt holds one byte, shown
  // as "1 B".
  EXPECT_EQ(f.listColumn(1), (Names{"0 B", "1.5 KiB", "1.0 MiB", "1 B", "1.5 KiB"}));
  EXPECT_EQ(f.listColumn(2)[3], "2002/03/05 09:07:03");
  unsetenv("TZ");
  tzset();

  // The link to a file is sent as its target.
  const auto& contents = f.window->list()->folderContents();
  auto link = std::find_if(contents.begin(), contents.end(),
                           [](const FileEntry& e) { return e.name == "Notes.txt"; });
  ASSERT_NE(link, contents.end());
  // Both flags must be set, marking a link that leads to a file. Its shown name differs from the
  // name it is sent under, which is the target's.
  EXPECT_EQ(link->flags & (entryflag::IsShortcut | entryflag::ShortcutToFile),
            entryflag::IsShortcut | entryflag::ShortcutToFile);
  EXPECT_EQ(link->effectivePath(), f.fs.root() / "b.txt");
  EXPECT_EQ(link->sendName(), "b.txt");
}

// Any name the host takes is listed, and selected for sending under its own bytes; a
// sparse file of 5 GiB shows and sorts by its whole size.
TEST(FileList, AnyNameAndSizesPastFourGiB) {
  WindowFixture f(false);
  // The names hold a backslash, a tab, an escape byte, bytes that are not valid UTF-8, and a
  // leading dash. Each file's contents are its own name, so its size equals the name's length,
  // e.g. 3 bytes for "-rf".
  const std::string names[] = {"a\\b.txt",    "tab\there", "esc\x1b[2J",
                               "bad\xff\xfe", "-rf",       "plain.txt"};
  for (const std::string& name : names) f.root.writeFile(name, name);
  f.root.writeFile("huge.img", "");
  // Truncating past the end makes a sparse file of 5 << 30 = 5368709120 bytes without writing
  // them. That is more than the 4294967296 a 32-bit size can count.
  ASSERT_EQ(::truncate(f.root.file("huge.img").c_str(), off_t(5ull << 30)), 0);
  f.start();
  const auto& contents = f.window->list()->folderContents();
  // Six names plus huge.img means none of the odd names was dropped or merged.
  ASSERT_EQ(contents.size(), std::size(names) + 1);
  for (const std::string& name : names) {
    auto e = std::find_if(contents.begin(), contents.end(),
                          [&](const FileEntry& x) { return x.name == name; });
    ASSERT_NE(e, contents.end()) << name;
    EXPECT_EQ(e->path, f.fs.root() / name);
    EXPECT_EQ(e->size, name.size());
  }
  auto huge = std::find_if(contents.begin(), contents.end(),
                           [](const FileEntry& x) { return x.name == "huge.img"; });
  ASSERT_NE(huge, contents.end());
  EXPECT_EQ(huge->size, 5ull << 30);
  // 5368709120 / 1073741824 = 5, shown with two decimals.
  EXPECT_EQ(huge->sizeText, "5.00 GiB");

  FileList* list = f.window->list();
  // Sorting by size descending can only put huge.img first if the whole 64-bit size is compared.
  list->sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "huge.img");
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "5.00 GiB");
  list->selectAll();
  ASSERT_TRUE(list->collectSelectedFiles());
  std::vector<std::string> queued;
  for (const FileEntry& e : f.window->browseState().sendList) queued.push_back(e.sendName());
  std::vector<std::string> expected(std::begin(names), std::end(names));
  expected.push_back("huge.img");
  // The list's order comes from the size sort, so sent and expected names are compared after
  // sorting both. Each sendName must give back the file's name bytes unchanged.
  std::sort(queued.begin(), queued.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(queued, expected);
}

TEST(FileList, SelectedRowsGoToSendListInDisplayOrder) {
  WindowFixture f(false);
  fillRoot(f.root);
  f.start();
  FileList* list = f.window->list();
  // The root's list holds A.dat, b.txt, c.bin and Notes.txt as rows 0 to 3.
  ASSERT_EQ(list->topLevelItemCount(), 4);
  // Selected bottom-up; collected top-down.
  for (int row : {3, 2, 0}) list->topLevelItem(row)->setSelected(true);
  ASSERT_TRUE(list->collectSelectedFiles());
  Names sent;
  for (const FileEntry& e : f.window->browseState().sendList) sent.push_back(e.name);
  EXPECT_EQ(sent, (Names{"A.dat", "c.bin", "Notes.txt"}));

  // The select-all command selects every row, so all 4 are collected. Collecting must leave the
  // line watch running.
  f.window->commands().selectAll->trigger();
  ASSERT_TRUE(list->collectSelectedFiles());
  EXPECT_EQ(f.window->browseState().sendList.size(), 4u);
  EXPECT_TRUE(f.window->lineWatchRunning());
}

TEST(FileList, SendWithNothingSelectedDoesNothing) {
  WindowFixture f(false);
  fillRoot(f.root);
  f.start();
  bool opened = false;
  // The signal shows whether a transfer dialog opened. With no row selected, the send command must
  // not open one, fill the send list, or show an error box.
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&] { opened = true; });
  f.window->commands().sendFiles->trigger();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(f.window->browseState().sendList.empty());
  EXPECT_TRUE(f.messages.empty());
  EXPECT_TRUE(f.window->lineWatchRunning());
}

// Sorting by a heading's click: sizes and dates by value, names in the list's order;
// what is sent follows the order shown.
TEST(FileList, ColumnsSortByTheirValues) {
  WindowFixture f(false);
  fillRoot(f.root);
  f.root.writeFile("dated.txt", "x", 1015319223);
  f.start();
  FileList* list = f.window->list();
  // Ascending by size gives 0, 1, 1536, 1536, then 1048576 bytes. b.txt and Notes.txt tie at 1536
  // and stay in name order.
  list->sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(f.listNames(), (Names{"A.dat", "dated.txt", "b.txt", "Notes.txt", "c.bin"}));
  list->sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(f.listNames().front(), "c.bin");
  list->sortByColumn(2, Qt::AscendingOrder);
  // By date ascending, dated.txt comes first, since its time was set far before the others were
  // written.
  EXPECT_EQ(f.listNames().front(), "dated.txt");
  list->sortByColumn(0, Qt::DescendingOrder);
  // Descending by name reverses the case-ignoring order seen at start-up.
  EXPECT_EQ(f.listNames(), (Names{"Notes.txt", "dated.txt", "c.bin", "b.txt", "A.dat"}));
  list->topLevelItem(0)->setSelected(true);
  list->topLevelItem(4)->setSelected(true);
  ASSERT_TRUE(list->collectSelectedFiles());
  // Rows 0 and 4 are Notes.txt and A.dat, so the send list follows the order shown, not name
  // order.
  EXPECT_EQ(f.window->browseState().sendList[0].name, "Notes.txt");
  EXPECT_EQ(f.window->browseState().sendList[1].name, "A.dat");
}

// Open and Show in folder hand the desktop the file (a link: its target) or its folder;
// a double-click opens; the menu also carries Send and Refresh.
TEST(FileList, ContextMenuAndDoubleClickOpenWithTheDesktop) {
  WindowFixture f(false);
  fillRoot(f.root);
  f.start();
  FileList* list = f.window->list();
  std::vector<std::string> opened;
  // A recorder replaces the desktop hand-off, so nothing is opened and the paths can be compared.
  list->openWithDesktop = [&](const QString& path) { opened.push_back(path.toStdString()); };
  QTreeWidgetItem* notes = list->findItems("Notes.txt", Qt::MatchExactly).value(0);
  ASSERT_NE(notes, nullptr);
  list->setCurrentItem(notes);
  QMenu* menu = list->makeContextMenu(nullptr);
  std::vector<std::string> items;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) items.push_back(a->text().toStdString());
  EXPECT_EQ(items, (Names{"&Send files...", "Open", "Show in folder", "Re&fresh"}));
  // The actions are found by object name rather than by their text.
  menu->findChild<QAction*>("openFile")->trigger();
  menu->findChild<QAction*>("showInFolder")->trigger();
  emit list->itemDoubleClicked(list->findItems("c.bin", Qt::MatchExactly).value(0), 0);
  // Open on Notes.txt hands over its target b.txt, Show in folder hands over the root folder
  // holding it, and the double-click on c.bin hands over that file.
  EXPECT_EQ(opened, (Names{f.root.path() + "/b.txt", f.root.path(), f.root.path() + "/c.bin"}));
  // The menu was made with no parent, so the test deletes it.
  delete menu;

  // Nothing selected: Open and Show in folder are off.
  list->clearSelection();
  menu = list->makeContextMenu(nullptr);
  // Without a selection the menu is still made, but with Open turned off.
  EXPECT_FALSE(menu->findChild<QAction*>("openFile")->isEnabled());
  delete menu;
}

// The name column takes the width the window gains, and the tree grows with it.
TEST(FileList, NameColumnAndTreeFollowTheWindowWidth) {
  WindowFixture f(false);
  fillRoot(f.root);
  f.start();
  FileList* list = f.window->list();
  const int nameBefore = list->columnWidth(0), treeBefore = f.window->tree()->width();
  // The three columns fill the viewport exactly, both before and after the resize.
  EXPECT_EQ(list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2),
            list->viewport()->width());
  // The window grows 400 pixels wider, and pump lets the queued layout work run before widths are
  // read. The name column must take more than half of the gain.
  f.window->resize(f.window->width() + 400, f.window->height());
  testing::pump();
  EXPECT_GT(list->columnWidth(0), nameBefore + 200);
  EXPECT_GT(f.window->tree()->width(), treeBefore);
  EXPECT_EQ(list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2),
            list->viewport()->width());
}

// F5 and a change on disk both list the folder again; a folder deleted while shown says
// so by name and the window goes on.
TEST(FileList, RefreshAndChangesOnDiskListTheFolderAgain) {
  WindowFixture f(false);
  f.root.writeFile("box/one.txt", "1");
  f.start();
  f.window->tree()->setCurrentItem(FolderTree::childNamed(f.window->tree()->rootItem(), "box"));
  EXPECT_EQ(f.listNames(), (Names{"one.txt"}));
  f.root.writeFile("box/two.txt", "2");
  f.window->commands().refresh->trigger();
  EXPECT_EQ(f.listNames(), (Names{"one.txt", "two.txt"}));

  f.root.writeFile("box/three.txt", "3");
  // The new file is noticed through the watch on disk, not a refresh, so the test polls. It waits
  // up to 300 rounds of 10 ms, about 3 s, and stops once a third name is listed.
  for (int i = 0; i < 300 && f.listNames().size() < 3; ++i) {
    testing::pump();
    QThread::msleep(10);
  }
  EXPECT_EQ(f.listNames(), (Names{"one.txt", "three.txt", "two.txt"}));

  // Removing the shown folder itself must raise one error box naming it and empty the list.
  std::filesystem::remove_all(f.root.path() + "/box");
  for (int i = 0; i < 300 && f.messages.empty(); ++i) {
    testing::pump();
    QThread::msleep(10);
  }
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_NE(f.messages[0].text.find("The folder " + f.root.file("box") + " cannot be opened"),
            std::string::npos)
      << f.messages[0].text;
  EXPECT_TRUE(f.listNames().empty());
}

}  // namespace
}  // namespace kestrel::ui
