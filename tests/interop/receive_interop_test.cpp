// The receiver against lrzsz's sz over a pseudo-terminal: every file compared by
// content, with the options that change what sz puts on the line.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/local_engine.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::LocalEngine;
using test::PtyPartner;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr int kExitWaitMs = 30000;

using test::randomBytes;

// sz clears its input just before it sends ZRQINIT, so a ZRINIT of ours sent earlier is
// lost and the first exchange waits for a timeout. Starting once sz's "rz\r" and
// ZRQINIT are on the line gives the order a user gets who starts sz first.
void waitForSenderStart(TermiosPort& port) {
  for (int i = 0; i < 100; ++i) {
    int pending = 0;
    if (::ioctl(port.readFd(), FIONREAD, &pending) == 0 && pending >= 24) return;
    ::usleep(20000);
  }
}

// sz started in <dir>/out with `args`; our receiver takes the batch into <dir>/in.
class ReceiveFromSz : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTREL_SKIP_WITHOUT_LRZSZ();
    ::mkdir(dir.file("out").c_str(), 0755);
    ::mkdir(dir.file("in").c_str(), 0755);
  }
  void put(const std::string& name, const std::string& data) { writeFile(dir.file("out/" + name), data); }

  // Runs sz and the receiver; returns sz's exit status.
  int receive(const std::vector<std::string>& szArgs) {
    std::vector<std::string> argv{"sz"};
    argv.insert(argv.end(), szArgs.begin(), szArgs.end());
    PtyPartner sz(argv, dir.file("out"));
    EXPECT_TRUE(sz.started()) << sz.error();
    if (!sz.started()) return -1;
    int status;
    {
      waitForSenderStart(sz.port());
      LocalEngine engine(dir.path(), sz.port());
      engine.engine.session.CurrentFolder = "\\in";
      if (cancelAtBytes >= 0) engine.display.cancelAt(cancelAtBytes, engine.engine.session.receiveCancel);
      outcome = engine.receive(dir.file("state/rzlog.txt"));
      boxes = engine.frontEnd.boxes();
      status = sz.wait(kExitWaitMs);
      szLog = sz.log();
    }
    return status;
  }
  std::string in(const std::string& name) { return readFile(dir.file("in/" + name)); }
  std::string out(const std::string& name) { return readFile(dir.file("out/" + name)); }

  TempDir dir;
  int32_t cancelAtBytes = -1;      // the receive is cancelled once a file has this many bytes
  std::vector<std::string> boxes;  // the receiver's message boxes
  TransferOutcome outcome = TransferOutcome::None;
  std::string szLog;
};

TEST_F(ReceiveFromSz, BinaryFileOfSomeMegabytes) {
  put("big.bin", randomBytes(3 * 1024 * 1024 + 17, 1));
  ASSERT_EQ(receive({"big.bin"}), 0) << szLog;
  EXPECT_EQ(outcome, TransferOutcome::Success);
  EXPECT_TRUE(in("big.bin") == out("big.bin"));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ReceiveFromSz, BatchOfAwkwardSizes) {
  std::vector<std::string> names;
  for (size_t size : {0, 1, 1023, 1024, 1025, 65537}) {
    std::string name = "s" + std::to_string(size);
    put(name, randomBytes(size, unsigned(size)));
    names.push_back(name);
  }
  ASSERT_EQ(receive(names), 0) << szLog;
  EXPECT_EQ(outcome, TransferOutcome::Success);
  for (auto& name : names) EXPECT_TRUE(in(name) == out(name)) << name << " " << in(name).size();
  struct stat st;
  EXPECT_NE(::stat(dir.file("in/KESTRL_TEMP.TMP").c_str(), &st), 0);
}

TEST_F(ReceiveFromSz, OptionsThatChangeTheLine) {
  struct Case {
    std::vector<std::string> flags;
    std::string data;
    std::string expected;  // "" : the data unchanged
  } cases[] = {
      // Text (ZCNL): CR LF line ends, whatever the sender's.
      {{"-a"}, "first line\nsecond\n", "first line\r\nsecond\r\n"},
      {{"-e"}, randomBytes(100000, 2), ""},             // every control character escaped
      {{"-w", "2048"}, randomBytes(300000, 3), ""},     // small window: acknowledged as it goes
      {{"-8"}, randomBytes(200000, 4), ""},             // 8 KB subpackets are split for us
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "case" + std::to_string(n++);
    put(name, c.data);
    std::vector<std::string> args = c.flags;
    args.push_back(name);
    ASSERT_EQ(receive(args), 0) << c.flags[0] << szLog;
    EXPECT_EQ(outcome, TransferOutcome::Success) << c.flags[0];
    EXPECT_TRUE(in(name) == (c.expected.empty() ? c.data : c.expected)) << c.flags[0] << " " << in(name).size();
  }
}

TEST_F(ReceiveFromSz, ModificationTimeAndReadOnlyModeAreApplied) {
  put("dated", "contents");
  put("locked", "read only");
  timeval times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimes(dir.file("out/dated").c_str(), times), 0);
  ASSERT_EQ(::chmod(dir.file("out/locked").c_str(), 0444), 0);
  ASSERT_EQ(receive({"dated", "locked"}), 0) << szLog;
  struct stat st;
  ASSERT_EQ(::stat(dir.file("in/dated").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_NE(st.st_mode & 0200, 0u);
  ASSERT_EQ(::stat(dir.file("in/locked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(in("locked"), "read only");
}

TEST_F(ReceiveFromSz, HostileNameStaysInsideTheFolder) {
  ::mkdir(dir.file("victim").c_str(), 0755);
  writeFile(dir.file("victim/target"), "original");
  // sz -f sends the path as given; the sender thus names a file in a sibling folder.
  put("target", "from the partner");
  ASSERT_EQ(receive({"-f", "../out/target"}), 0) << szLog;
  EXPECT_EQ(outcome, TransferOutcome::Success);
  EXPECT_EQ(in("target"), "from the partner");
  EXPECT_EQ(readFile(dir.file("victim/target")), "original");
  EXPECT_EQ(out("target"), "from the partner");
}

TEST_F(ReceiveFromSz, CancelInTheMiddleMakesSzGiveUp) {
  put("long.bin", randomBytes(8 * 1024 * 1024, 5));
  cancelAtBytes = 256 * 1024;
  int status = receive({"long.bin"});
  EXPECT_EQ(outcome, TransferOutcome::Cancelled);
  EXPECT_NE(status, PtyPartner::kStillRunning) << "sz did not give up";
  EXPECT_NE(status, 0) << szLog;
  struct stat st;
  EXPECT_NE(::stat(dir.file("in/long.bin").c_str(), &st), 0);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace kestrel
