#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::TempDir;

TEST(FileSystemPaths, DevicePathsMapBelowTheRootOrAreRefused) {
  FileSystem fs("/srv/root/");
  struct Case {
    const char* device;
    const char* host;  // nullptr: refused
  } cases[] = {
      {"\\", "/srv/root"},
      {"\\a", "/srv/root/a"},
      {"\\a\\b.txt", "/srv/root/a/b.txt"},
      {"\\a\\", "/srv/root/a"},  // a folder written with its trailing separator
      {"\\..\\etc\\passwd", nullptr},
      {"\\a\\..\\..\\x", nullptr},
      {"\\.", nullptr},
      {"\\a\\\\b", nullptr},
      {"\\a/b", nullptr},
      {"relative", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string host;
    bool ok = fs.toHostPath(c.device, host);
    if (c.host) {
      EXPECT_TRUE(ok) << c.device;
      EXPECT_EQ(host, c.host) << c.device;
    } else {
      EXPECT_FALSE(ok) << c.device;
      EXPECT_EQ(lastError(), kErrorPathNotFound) << c.device;
    }
  }
  FileSystem top("/");
  std::string host;
  ASSERT_TRUE(top.toHostPath("\\etc\\hosts", host));
  EXPECT_EQ(host, "/etc/hosts");
}

TEST(FileSystemPaths, HostPathsBackToDevicePaths) {
  FileSystem fs("/srv/root");
  struct Case {
    const char* host;
    const char* device;
  } cases[] = {
      {"/srv/root", "\\"},
      {"/srv/root/a/b", "\\a\\b"},
      {"/srv/root/./a//b/", "\\a\\b"},
      {"/srv/root/a/../b", "\\b"},
      {"/srv/rootless/x", nullptr},
      {"/srv/root/../x", nullptr},
      {"/srv/root/back\\slash", nullptr},
  };
  for (const Case& c : cases) {
    std::string device;
    bool ok = fs.toDevicePath(c.host, device);
    EXPECT_EQ(ok, c.device != nullptr) << c.host;
    if (c.device && ok) {
      EXPECT_EQ(device, c.device) << c.host;
    }
  }
}

TEST(FileSystemFiles, BufferedReadWriteSeekKeepOneConsistentPosition) {
  TempDir dir;
  FileSystem fs(dir.path());
  auto f = fs.open("\\data.bin", FileSystem::OpenMode::CreateTruncate);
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

  auto r = fs.open("\\data.bin", FileSystem::OpenMode::ReadWrite);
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

TEST(FileSystemFiles, WriteErrorOfAFullDiskFailsTheClose) {
  FileSystem fs("/");
  auto f = fs.open("\\dev\\full", FileSystem::OpenMode::WriteExisting);
  ASSERT_TRUE(f);
  std::string block(100000, 'x');
  f->write(reinterpret_cast<const uint8_t*>(block.data()), int(block.size()));
  EXPECT_FALSE(f->close());
  EXPECT_EQ(lastError(), kErrorDiskFull);
}

TEST(FileSystemFiles, CreateNeverFollowsALinkAndDirectoriesAreNotFiles) {
  TempDir dir;
  FileSystem fs(dir.path());
  test::writeFile(dir.file("victim"), "keep");
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("trap").c_str()), 0);
  EXPECT_FALSE(fs.open("\\trap", FileSystem::OpenMode::CreateTruncate));
  EXPECT_EQ(test::readFile(dir.file("victim")), "keep");
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  EXPECT_FALSE(fs.open("\\folder", FileSystem::OpenMode::Read));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_FALSE(fs.open("\\missing", FileSystem::OpenMode::Read));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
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
  using Kind = FileSystem::EntryKind;
  struct Case {
    const char* name;
    Kind kind;
    bool readable;  // by ReadRegular
  } cases[] = {
      {"file", Kind::File, true},      {"hard", Kind::File, true},    {"link", Kind::Link, false},
      {"dangling", Kind::Link, false}, {"fifo", Kind::Other, false},  {"folder", Kind::Folder, false},
      {"missing", Kind::None, false},  {"/dev/null", Kind::Unusable, false},
  };
  for (const auto& c : cases) {
    const std::string path = std::string("\\") + c.name;
    EXPECT_EQ(fs.entryKind(path), c.kind) << c.name;
    EXPECT_EQ(fs.open(path, FileSystem::OpenMode::ReadRegular) != nullptr, c.readable) << c.name;
    if (c.kind != Kind::None && c.kind != Kind::Unusable) {
      EXPECT_FALSE(fs.open(path, FileSystem::OpenMode::CreateNew)) << c.name;
      EXPECT_EQ(lastError(), kErrorAlreadyExists) << c.name;
    }
  }
  EXPECT_EQ(test::readFile(dir.file("outside")), "keep");
  auto created = fs.open("\\new", FileSystem::OpenMode::CreateNew);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->write(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_TRUE(created->close());
  EXPECT_EQ(test::readFile(dir.file("new")), "x");
}

TEST(FileSystemFiles, RenameRefusesToReplaceAndDeleteRemoves) {
  TempDir dir;
  FileSystem fs(dir.path());
  test::writeFile(dir.file("a"), "A");
  test::writeFile(dir.file("b"), "B");
  EXPECT_FALSE(fs.renameFile("\\a", "\\b"));
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  EXPECT_EQ(test::readFile(dir.file("b")), "B");
  ASSERT_TRUE(fs.deleteFile("\\b"));
  ASSERT_TRUE(fs.renameFile("\\a", "\\b"));
  EXPECT_EQ(test::readFile(dir.file("b")), "A");
  EXPECT_FALSE(fs.exists("\\a"));
}

TEST(FileSystemAttributes, ReadOnlyIsTheAbsenceOfWriteBitsAndTimesRoundTrip) {
  TempDir dir;
  FileSystem fs(dir.path());
  test::writeFile(dir.file("f"), "x");
  ::chmod(dir.file("f").c_str(), 0664);
  EXPECT_EQ(fs.getAttributes("\\f"), kAttrNormal);
  ASSERT_TRUE(fs.setAttributes("\\f", kAttrReadOnly));
  struct stat st{};
  ::stat(dir.file("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(fs.getAttributes("\\f"), kAttrReadOnly);
  ASSERT_TRUE(fs.setAttributes("\\f", kAttrNormal));
  ::stat(dir.file("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the owner's write bit comes back
  EXPECT_EQ(fs.getAttributes("\\"), kAttrDirectory);
  EXPECT_EQ(fs.getAttributes("\\nothing"), kAttrInvalid);

  FileTime t = fileTimeFromUnix(1000000000);
  ASSERT_TRUE(fs.setFileTimes("\\f", t, t));
  FileTime back = 0;
  ASSERT_TRUE(fs.getLastWriteTime("\\f", back));
  EXPECT_EQ(back, t);
  EXPECT_EQ(unixFromFileTime(back), 1000000000);
  EXPECT_EQ(fileTimeFromUnix(0), kFileTimeUnixEpoch);
}

TEST(FileSystemFolders, ListingLinksAndTheEmptyFolder) {
  TempDir dir;
  TempDir outside;
  FileSystem fs(dir.path());
  ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  test::writeFile(dir.file("sub/target.txt"), "12345");
  ASSERT_EQ(::symlink("sub/target.txt", dir.file("link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("sub", dir.file("folderlink").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("escape").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);

  std::vector<FindData> entries;
  EXPECT_FALSE(fs.listFolder("\\empty", entries));
  EXPECT_EQ(lastError(), kErrorNoMoreFiles);
  EXPECT_FALSE(fs.listFolder("\\absent", entries));
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  ASSERT_TRUE(fs.listFolder("\\", entries));
  const FindData* link = nullptr;
  for (const FindData& e : entries)
    if (e.name == "link.txt") link = &e;
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->isLink);
  EXPECT_EQ(link->size, 5u);  // the target's size

  std::string target;
  ASSERT_TRUE(fs.resolveLink("\\link.txt", target));
  EXPECT_EQ(target, "\\sub\\target.txt");
  ASSERT_TRUE(fs.resolveLink("\\folderlink", target));
  EXPECT_EQ(target, "\\sub");
  EXPECT_FALSE(fs.resolveLink("\\escape", target));    // outside the device root
  EXPECT_FALSE(fs.resolveLink("\\dangling", target));  // no target
  EXPECT_FALSE(fs.resolveLink("\\sub", target));       // not a link
}

}  // namespace
}  // namespace kestrel
