#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::TempDir;
using Path = std::filesystem::path;

TEST(FileSystemRoot, PathsBelowTheRootAreTakenOthersRefused) {
  FileSystem fs("/srv/root/");
  EXPECT_EQ(fs.root(), Path("/srv/root"));
  struct Case {
    const char* path;
    const char* below;  // nullptr: refused
  } cases[] = {
      {"/srv/root", "/srv/root"},
      {"/srv/root/a/b.txt", "/srv/root/a/b.txt"},
      {"/srv/root/./a//b", "/srv/root/a/b"},
      {"/srv/root/a\\b.txt", "/srv/root/a\\b.txt"},  // "\" is part of a name
      {"/srv/root/.profile", "/srv/root/.profile"},  // dots that begin a name are the name's
      {"/srv/root/..x/...", "/srv/root/..x/..."},
      {"/srv/root/a/.", "/srv/root/a/"},
      {"/srv/root/..", nullptr},
      {"/srv/root/a/../b", nullptr},  // ".." is refused, not worked out
      {"/srv/root/../root/x", nullptr},
      {"/srv/rootless/x", nullptr},
      {"/srv", nullptr},
      {"/etc/passwd", nullptr},
      {"relative/x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::error_code error;
    const Path got = fs.below(c.path, error);
    if (c.below) {
      EXPECT_EQ(got, Path(c.below)) << c.path;
      EXPECT_FALSE(error) << c.path;
    } else {
      EXPECT_TRUE(got.empty()) << c.path;
      EXPECT_EQ(error, FileError::OutsideRoot) << c.path;
      EXPECT_FALSE(fs.contains(c.path)) << c.path;
    }
  }
  FileSystem top("/");
  EXPECT_TRUE(top.contains("/etc/hosts"));
  EXPECT_FALSE(top.contains("/etc/../etc/hosts"));
}

// Every call checks its path: a file outside the root is neither read, written, listed,
// renamed onto nor removed, whatever way the path takes to it.
TEST(FileSystemRoot, NoCallReachesOutsideTheRoot) {
  TempDir dir;
  dir.makeFolder("root/sub");
  dir.writeFile("secret", "keep");
  FileSystem fs(dir.file("root"));
  dir.writeFile("root/mine", "mine");
  const std::string ways[] = {dir.file("secret"), dir.file("root/../secret"),
                              dir.file("root/sub/../../secret")};
  for (const std::string& way : ways) {
    std::error_code error;
    EXPECT_FALSE(fs.open(way, FileSystem::OpenMode::Read, error)) << way;
    EXPECT_EQ(error, FileError::OutsideRoot) << way;
    EXPECT_FALSE(fs.open(way, FileSystem::OpenMode::CreateTruncate)) << way;
    EXPECT_FALSE(fs.exists(way)) << way;
    EXPECT_EQ(fs.entryKind(way), EntryKind::Unusable) << way;
    EXPECT_EQ(fs.status(way, error).kind, EntryKind::None) << way;
    EXPECT_EQ(fs.removeFile(way), FileError::OutsideRoot) << way;
    EXPECT_EQ(fs.setReadOnly(way, true), FileError::OutsideRoot) << way;
    EXPECT_EQ(fs.setTimes(way, FileTimePoint{}, FileTimePoint{}), FileError::OutsideRoot) << way;
    EXPECT_EQ(fs.rename(dir.file("root/mine"), way), FileError::OutsideRoot) << way;
    EXPECT_EQ(fs.rename(way, dir.file("root/taken")), FileError::OutsideRoot) << way;
  }
  std::error_code error;
  EXPECT_TRUE(fs.listFolder(dir.file("root/.."), error).empty());
  EXPECT_EQ(error, FileError::OutsideRoot);
  EXPECT_EQ(dir.read("secret"), "keep");
  EXPECT_EQ(dir.read("root/mine"), "mine");
  EXPECT_FALSE(fs.exists(dir.file("root/taken")));
}

TEST(FileSystemFiles, BufferedReadWriteSeekKeepOneConsistentPosition) {
  TempDir dir;
  FileSystem fs(dir.path());
  auto f = fs.open(dir.file("data.bin"), FileSystem::OpenMode::CreateTruncate);
  ASSERT_TRUE(f);
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    uint8_t b = uint8_t(i * 7);
    ASSERT_TRUE(f->writeByte(b));
    expected.push_back(char(b));
  }
  EXPECT_EQ(f->size(), 200000u);
  ASSERT_TRUE(f->close());
  EXPECT_EQ(test::readFile(dir.file("data.bin")), expected);

  auto r = fs.open(dir.file("data.bin"), FileSystem::OpenMode::ReadWrite);
  ASSERT_TRUE(r);
  uint8_t buf[100];
  ASSERT_EQ(r->read(buf, 100), 100);
  EXPECT_EQ(r->position(), 100u);
  // Writing after buffered reading lands where the caller is, not where read-ahead left
  // the descriptor.
  ASSERT_TRUE(r->write(reinterpret_cast<const uint8_t*>("XYZ"), 3));
  ASSERT_TRUE(r->seek(199998));
  EXPECT_EQ(r->readByte(), uint8_t(199998 * 7));
  EXPECT_EQ(r->readByte(), uint8_t(199999 * 7));
  EXPECT_EQ(r->readByte(), -1);
  ASSERT_TRUE(r->close());
  expected.replace(100, 3, "XYZ");
  EXPECT_EQ(test::readFile(dir.file("data.bin")), expected);
}

// A seek to a place the read buffer holds is served from it; every seek lands on the
// file's own bytes, also after a large read that went past the buffer, and a write after
// a seek inside the buffer lands at that place.
TEST(FileSystemFiles, SeeksInsideAndOutsideTheReadBufferLandOnTheFilesBytes) {
  TempDir dir;
  FileSystem fs(dir.path());
  std::string content;
  for (int i = 0; i < 300000; ++i) content.push_back(char((i * 131 + i / 256) & 0xFF));
  test::writeFile(dir.file("data.bin"), content);
  auto f = fs.open(dir.file("data.bin"), FileSystem::OpenMode::ReadWrite);
  ASSERT_TRUE(f);
  struct Step {
    uint64_t seekTo;
    int count;  // bytes asked for (70000: more than the buffer, read past it)
  } steps[] = {
      {0, 10},       // where a new file stands
      {5, 10},       // back, inside the buffer
      {65536, 10},   // the buffer's end exactly
      {70, 10},      // back before the buffer now held
      {80, 70000},   // a read past the buffer
      {70000, 10},   // inside what that read gave, not in the buffer
      {299995, 10},  // the end of the file
      {1000, 10},
  };
  std::vector<uint8_t> buf(70000);
  for (const Step& s : steps) {
    ASSERT_TRUE(f->seek(s.seekTo)) << s.seekTo;
    EXPECT_EQ(f->position(), s.seekTo);
    const int n = f->read(buf.data(), s.count);
    const std::string expected = content.substr(size_t(s.seekTo), size_t(s.count));
    ASSERT_EQ(n, int(expected.size())) << s.seekTo;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), expected) << s.seekTo;
  }
  ASSERT_TRUE(f->seek(1500));  // inside the buffer that holds 1000 on
  ASSERT_TRUE(f->write(reinterpret_cast<const uint8_t*>("XYZ"), 3));
  ASSERT_TRUE(f->close());
  content.replace(1500, 3, "XYZ");
  EXPECT_EQ(test::readFile(dir.file("data.bin")), content);
}
TEST(FileSystemFiles, WriteErrorOfAFullDiskFailsTheClose) {
  FileSystem fs("/");
  auto f = fs.open("/dev/full", FileSystem::OpenMode::WriteExisting);
  ASSERT_TRUE(f);
  std::string block(100000, 'x');
  f->write(reinterpret_cast<const uint8_t*>(block.data()), int(block.size()));
  EXPECT_FALSE(f->close());
  EXPECT_TRUE(isDiskFull(f->error())) << f->error().message();
}

TEST(FileSystemFiles, CreateNeverFollowsALinkAndDirectoriesAreNotFiles) {
  TempDir dir;
  FileSystem fs(dir.path());
  test::writeFile(dir.file("victim"), "keep");
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("trap").c_str()), 0);
  EXPECT_FALSE(fs.open(dir.file("trap"), FileSystem::OpenMode::CreateTruncate));
  EXPECT_EQ(test::readFile(dir.file("victim")), "keep");
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  std::error_code error;
  EXPECT_FALSE(fs.open(dir.file("folder"), FileSystem::OpenMode::Read, error));
  EXPECT_EQ(error, std::errc::permission_denied);
  EXPECT_FALSE(fs.open(dir.file("missing"), FileSystem::OpenMode::Read, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// The open says what it saw of the file it opened, as a look at the open file would, and
// through a link says the target's; a new file's status is left alone.
TEST(FileSystemFiles, OpenSaysWhatItSawOfTheFile) {
  TempDir dir;
  FileSystem fs(dir.path());
  test::writeFile(dir.file("kept.txt"), "12345");
  ASSERT_EQ(::chmod(dir.file("kept.txt").c_str(), 0440), 0);
  ASSERT_EQ(::symlink("kept.txt", dir.file("link").c_str()), 0);
  using namespace std::chrono;
  const FileTimePoint written(seconds(1500000000) + nanoseconds(250));
  ASSERT_FALSE(fs.setTimes(dir.file("kept.txt"), written, written));
  for (const char* name : {"kept.txt", "link"}) {
    std::error_code error;
    FileStatus seen;
    auto f = fs.open(dir.file(name), FileSystem::OpenMode::Read, error, &seen);
    ASSERT_TRUE(f) << name;
    FileStatus looked;
    ASSERT_TRUE(f->status(looked));
    EXPECT_EQ(seen.kind, EntryKind::File) << name;
    EXPECT_EQ(seen.size, 5u) << name;
    EXPECT_EQ(seen.permissions, 0440u) << name;
    EXPECT_TRUE(seen.readOnly) << name;
    EXPECT_EQ(seen.lastWrite, written) << name;
    EXPECT_EQ(seen.lastWrite, looked.lastWrite) << name;
  }
  std::error_code error;
  FileStatus untouched;
  untouched.size = 77;
  ASSERT_TRUE(fs.open(dir.file("new"), FileSystem::OpenMode::CreateNew, error, &untouched));
  EXPECT_EQ(untouched.size, 77u);
}

// Whatever already lies at a name: CreateNew makes nothing there and writes through
// nothing; ReadRegular opens only a plain file (a FIFO would block an open for reading);
// entryKind says what is there without following a link.
TEST(FileSystemFiles, NewFilesAndPlainFilesOnly) {
  TempDir dir;
  FileSystem fs(dir.path());
  test::writeFile(dir.file("outside"), "keep");
  test::writeFile(dir.file("file"), "plain");
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::link(dir.file("outside").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  using Kind = EntryKind;
  struct Case {
    const char* name;
    Kind kind;
    bool readable;  // by ReadRegular
  } cases[] = {
      {"file", Kind::File, true},     {"hard", Kind::File, true},
      {"link", Kind::Link, false},    {"dangling", Kind::Link, false},
      {"fifo", Kind::Other, false},   {"folder", Kind::Folder, false},
      {"missing", Kind::None, false}, {"file/below", Kind::Unusable, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    std::error_code error;
    EXPECT_EQ(fs.entryKind(path, error), c.kind) << c.name;
    EXPECT_EQ(bool(error), c.kind == Kind::Unusable) << c.name;
    // The same look with the entry's status: of a link, the link's own.
    const FileStatus st = fs.entryStatus(path, error);
    EXPECT_EQ(st.kind, c.kind) << c.name;
    if (c.kind == Kind::File) {
      EXPECT_EQ(st.size, std::string(c.name) == "file" ? 5u : 4u) << c.name;
    }
    EXPECT_EQ(fs.open(path, FileSystem::OpenMode::ReadRegular) != nullptr, c.readable) << c.name;
    if (c.kind != Kind::None && c.kind != Kind::Unusable) {
      EXPECT_FALSE(fs.open(path, FileSystem::OpenMode::CreateNew, error)) << c.name;
      EXPECT_EQ(error, std::errc::file_exists) << c.name;
    }
  }
  EXPECT_EQ(test::readFile(dir.file("outside")), "keep");
  auto created = fs.open(dir.file("new"), FileSystem::OpenMode::CreateNew);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->write(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_TRUE(created->close());
  EXPECT_EQ(test::readFile(dir.file("new")), "x");
}

// A file without a name: nothing in the folder until it is linked, never over a name
// that is taken (whatever is there stays as it was), never outside the root, and
// nothing left of one closed without a name.
TEST(FileSystemFiles, UnnamedFileIsSeenOnlyOnceLinked) {
  TempDir dir;
  FileSystem fs(dir.path());
  std::error_code error;
  auto f = fs.open(dir.path(), FileSystem::OpenMode::Unnamed, error);
  if (!f) GTEST_SKIP() << "no unnamed files on this file system: " << error.message();
  ASSERT_TRUE(f->write(reinterpret_cast<const uint8_t*>("data"), 4));
  EXPECT_TRUE(fs.listFolder(dir.path(), error).empty());
  test::writeFile(dir.file("taken"), "keep");
  ASSERT_EQ(::symlink(dir.file("taken").c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(fs.linkUnnamed(*f, dir.file("taken")), std::errc::file_exists);
  EXPECT_EQ(fs.linkUnnamed(*f, dir.file("link")), std::errc::file_exists);
  EXPECT_EQ(fs.linkUnnamed(*f, dir.file("../outside")), FileError::OutsideRoot);
  ASSERT_FALSE(fs.linkUnnamed(*f, dir.file("new")));
  EXPECT_EQ(test::readFile(dir.file("new")), "data");  // written out before it had the name
  EXPECT_EQ(test::readFile(dir.file("taken")), "keep");
  EXPECT_TRUE(f->close());

  auto dropped = fs.open(dir.path(), FileSystem::OpenMode::Unnamed, error);
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(dropped->write(reinterpret_cast<const uint8_t*>("gone"), 4));
  EXPECT_TRUE(dropped->close());
  EXPECT_EQ(fs.listFolder(dir.path(), error).size(), 3u);  // taken, link, new
}

TEST(FileSystemFiles, RenameRefusesToReplaceAndRemoveRemoves) {
  TempDir dir;
  FileSystem fs(dir.path());
  test::writeFile(dir.file("a"), "A");
  test::writeFile(dir.file("b"), "B");
  EXPECT_EQ(fs.rename(dir.file("a"), dir.file("b")), std::errc::file_exists);
  EXPECT_EQ(test::readFile(dir.file("b")), "B");
  ASSERT_FALSE(fs.removeFile(dir.file("b")));
  ASSERT_FALSE(fs.rename(dir.file("a"), dir.file("b")));
  EXPECT_EQ(test::readFile(dir.file("b")), "A");
  EXPECT_FALSE(fs.exists(dir.file("a")));
  EXPECT_EQ(fs.removeFile(dir.file("a")), std::errc::no_such_file_or_directory);
}

// The mode a new file will have is told before it exists: 0666 less the creation mask.
TEST(FileSystemStatus, NewFileModeIsWhatANewFileGets) {
  TempDir dir;
  FileSystem fs(dir.path());
  const mode_t previous = ::umask(027);
  const std::optional<uint32_t> mode = fs.newFileMode(dir.path());
  auto created = fs.open(dir.file("new"), FileSystem::OpenMode::CreateNew);
  ::umask(previous);
  ASSERT_TRUE(mode);
  ASSERT_TRUE(created);
  uint32_t bits = 0;
  ASSERT_TRUE(created->permissions(bits));
  EXPECT_EQ(*mode, 0640u);
  EXPECT_EQ(bits, *mode);
  EXPECT_FALSE(fs.newFileMode(dir.file("../elsewhere")));  // outside the root: not told
}

TEST(FileSystemStatus, ReadOnlyIsTheAbsenceOfWriteBitsAndTimesRoundTrip) {
  TempDir dir;
  FileSystem fs(dir.path());
  test::writeFile(dir.file("f"), "xyz");
  ::chmod(dir.file("f").c_str(), 0664);
  std::error_code error;
  FileStatus s = fs.status(dir.file("f"), error);
  EXPECT_EQ(s.kind, EntryKind::File);
  EXPECT_FALSE(s.readOnly);
  EXPECT_EQ(s.size, 3u);
  ASSERT_FALSE(fs.setReadOnly(dir.file("f"), true));
  struct stat st {};
  ::stat(dir.file("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_TRUE(fs.status(dir.file("f"), error).readOnly);
  ASSERT_FALSE(fs.setReadOnly(dir.file("f"), false));
  ::stat(dir.file("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the owner's write bit comes back
  EXPECT_EQ(fs.status(dir.path(), error).kind, EntryKind::Folder);
  EXPECT_EQ(fs.status(dir.file("nothing"), error).kind, EntryKind::None);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  // Times keep their nanoseconds, by name and through an open file; before 1970 too.
  using namespace std::chrono;
  const FileTimePoint times[] = {FileTimePoint(seconds(1000000000) + nanoseconds(123456789)),
                                 FileTimePoint(seconds(4102444800)),  // 2100-01-01
                                 FileTimePoint(seconds(-86400) + nanoseconds(5))};
  for (const FileTimePoint t : times) {
    ASSERT_FALSE(fs.setTimes(dir.file("f"), t, t));
    EXPECT_EQ(fs.status(dir.file("f"), error).lastWrite, t);
    ::stat(dir.file("f").c_str(), &st);
    EXPECT_EQ(system_clock::from_time_t(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec), t);
    auto open = fs.open(dir.file("f"), FileSystem::OpenMode::Read);
    ASSERT_TRUE(open);
    const FileTimePoint later = t + seconds(1);
    ASSERT_TRUE(open->setTimes(later, later));
    EXPECT_EQ(fs.status(dir.file("f"), error).lastWrite, later);
  }
}

// Names are bytes: "\", controls, bytes that are not UTF-8 and a leading "-" are created,
// listed, looked at and renamed like any other name.
TEST(FileSystemNames, AnyByteTheHostTakesIsAName) {
  TempDir dir;
  FileSystem fs(dir.path());
  const std::string names[] = {"a\\b.txt",         "\\",  "tab\there",   "bell\a\x1b[31m",
                               "bad\xff\xfe utf8", "-rf", "caf\xc3\xa9", "  spaces  "};
  for (const std::string& name : names) {
    const Path path = Path(dir.path()) / name;
    std::error_code error;
    auto f = fs.open(path, FileSystem::OpenMode::CreateNew, error);
    ASSERT_TRUE(f) << name << ": " << error.message();
    ASSERT_TRUE(f->write(reinterpret_cast<const uint8_t*>(name.data()), int(name.size())));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(test::readFile(dir.path() + "/" + name), name);
    EXPECT_EQ(fs.status(path, error).size, name.size()) << name;
  }
  std::error_code error;
  std::vector<FolderItem> items = fs.listFolder(dir.path(), error);
  ASSERT_FALSE(error);
  std::vector<std::string> listed;
  for (const FolderItem& item : items) listed.push_back(item.name);
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  ASSERT_FALSE(fs.rename(Path(dir.path()) / "a\\b.txt", Path(dir.path()) / "b\\a.txt"));
  EXPECT_EQ(test::readFile(dir.file("b\\a.txt")), "a\\b.txt");
}

// A sparse file: its size is what the list shows, past 4 GiB, with no disk used.
TEST(FileSystemStatus, SizesPastFourGiBAreWhole) {
  TempDir dir;
  FileSystem fs(dir.path());
  constexpr uint64_t kFiveGiB = 5ull << 30;
  test::writeFile(dir.file("big"), "");
  ASSERT_EQ(::truncate(dir.file("big").c_str(), off_t(kFiveGiB)), 0);
  std::error_code error;
  EXPECT_EQ(fs.status(dir.file("big"), error).size, kFiveGiB);
  std::vector<FolderItem> items = fs.listFolder(dir.path(), error);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status.size, kFiveGiB);
  auto f = fs.open(dir.file("big"), FileSystem::OpenMode::Read);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), kFiveGiB);
}

TEST(FileSystemFolders, ListingLinksAndTheEmptyFolder) {
  TempDir dir;
  TempDir outside;
  FileSystem fs(dir.path());
  ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  test::writeFile(dir.file("sub/target.txt"), "12345");
  test::writeFile(outside.file("far.txt"), "far away");
  ASSERT_EQ(::symlink("sub/target.txt", dir.file("link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("sub", dir.file("folderlink").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("escape").c_str()), 0);
  ASSERT_EQ(::symlink(outside.file("far.txt").c_str(), dir.file("far.txt").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);

  std::error_code error;
  EXPECT_TRUE(fs.listFolder(dir.file("empty"), error).empty());
  EXPECT_FALSE(error);  // an empty folder is no error
  EXPECT_TRUE(fs.listFolder(dir.file("absent"), error).empty());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  error.clear();
  const std::vector<FolderItem> items = fs.listFolder(dir.path(), error);
  ASSERT_FALSE(error);
  auto find = [&](const std::string& name) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const FolderItem& i) { return i.name == name; });
    return it == items.end() ? nullptr : &*it;
  };
  ASSERT_TRUE(find("link.txt"));
  EXPECT_TRUE(find("link.txt")->isLink);
  EXPECT_EQ(find("link.txt")->status.size, 5u);  // the target's size
  ASSERT_TRUE(find("folderlink"));
  EXPECT_EQ(find("folderlink")->status.kind, EntryKind::Folder);
  ASSERT_TRUE(find("dangling"));
  EXPECT_EQ(find("dangling")->status.kind, EntryKind::Link);

  EXPECT_EQ(fs.resolveLink(dir.file("link.txt")), Path(dir.file("sub/target.txt")));
  EXPECT_EQ(fs.resolveLink(dir.file("folderlink")), Path(dir.file("sub")));
  EXPECT_TRUE(fs.resolveLink(dir.file("escape"), error).empty());  // outside the root
  EXPECT_EQ(error, FileError::OutsideRoot);
  EXPECT_TRUE(fs.resolveLink(dir.file("far.txt"), error).empty());
  EXPECT_EQ(error, FileError::OutsideRoot);
  EXPECT_TRUE(fs.resolveLink(dir.file("dangling"), error).empty());  // no target
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs.resolveLink(dir.file("sub")).empty());  // not a link
}

}  // namespace
}  // namespace kestrel
