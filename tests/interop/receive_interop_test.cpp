// The receiver against lrzsz's sz over a pseudo-terminal: every file compared by
// content, with the options that change what sz puts on the line.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/fake_ports.h"
#include "support/local_engine.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::FakePort;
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

// The longest run of line bytes between two subpacket ends (ZDLE, then ZCRCE..ZCRCW).
size_t longestSubpacketOnTheLine(const std::string& line) {
  size_t longest = 0, start = 0;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == 0x18 && line[i + 1] >= 0x68 && line[i + 1] <= 0x6B) {
      longest = std::max(longest, i - start);
      start = i + 2;
    }
  }
  return longest;
}

// sz started in <dir>/out with `args`; our receiver takes the batch into <dir>/in.
class ReceiveFromSz : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTREL_SKIP_WITHOUT_LRZSZ();
    ::mkdir(dir.file("out").c_str(), 0755);
    ::mkdir(dir.file("in").c_str(), 0755);
  }
  void put(const std::string& name, const std::string& data) {
    writeFile(dir.file("out/" + name), data);
  }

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
      FakePort capturing(sz.port());
      capturing.onRead = [&](const uint8_t* bytes, int n) {
        lineCapture.append(reinterpret_cast<const char*>(bytes), size_t(n));
      };
      LocalEngine engine(dir.path(), capturing);
      engine.engine.options() = options;
      engine.folder = dir.file("in");
      if (cancelAtBytes >= 0) engine.display.cancelAt(cancelAtBytes, engine.engine);
      pid_t sender = sz.pid();
      engine.display.onProgress = [&](int64_t done) {
        if (killSenderAt >= 0 && done >= killSenderAt && sender > 0) {
          ::kill(sender, SIGKILL);
          sender = -1;
        }
      };
      outcome = engine.receive(dir.file("state/rzlog.txt"));
      failure = engine.result.failure.kind;
      notStored = engine.result.filesNotDone();
      failureReason = engine.result.failure.detail;
      status = sz.wait(kExitWaitMs);
      szLog = sz.log();
    }
    return status;
  }
  std::string in(const std::string& name) { return readFile(dir.file("in/" + name)); }
  std::string out(const std::string& name) { return readFile(dir.file("out/" + name)); }

  TempDir dir;
  int32_t cancelAtBytes = -1;  // the receive is cancelled once a file has this many bytes
  int32_t killSenderAt = -1;   // sz is killed once a file has this many bytes
  TransferFailure::Kind failure = TransferFailure::Kind::None;  // why the receive failed
  // The receiver's options (the kanji codes); the defaults unless a test sets them.
  TransferOptions options;
  TransferOutcome outcome = TransferOutcome::Failed;
  int notStored = 0;
  std::string szLog;
  std::string failureReason;
  std::string lineCapture;  // what the sender put on the line

  // The names in the receive folder, sorted.
  std::vector<std::string> received() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("in")))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ReceiveFromSz, BinaryFileOfSomeMegabytes) {
  put("big.bin", randomBytes(3 * 1024 * 1024 + 17, 1));
  ASSERT_EQ(receive({"big.bin"}), 0) << szLog;
  EXPECT_EQ(outcome, TransferOutcome::Success);
  EXPECT_TRUE(in("big.bin") == out("big.bin"));
  EXPECT_EQ(failure, TransferFailure::Kind::None);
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
  // Nothing but the files themselves: no temporary file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("in")),
                          std::filesystem::directory_iterator()),
            std::ptrdiff_t(names.size()));
}

TEST_F(ReceiveFromSz, OptionsThatChangeTheLine) {
  struct Case {
    std::vector<std::string> flags;
    std::string data;
    std::string expected;  // "" : the data unchanged
  } cases[] = {
      // Text (ZCNL): LF line ends kept, CR LF made LF, and a Ctrl-Z ends the text.
      {{"-a"}, "first line\nsecond\n", "first line\nsecond\n"},
      {{"-a"}, "dos line\r\nsecond\r\n", "dos line\nsecond\n"},
      {{"-a"}, "before\r\nthe mark\x1A after it\r\n", "before\nthe mark"},
      {{"-e"}, randomBytes(100000, 2), ""},          // every control character escaped
      {{"-w", "2048"}, randomBytes(300000, 3), ""},  // small window: acknowledged as it goes
      {{"-8"}, randomBytes(200000, 4), ""},          // 8 KB subpackets are split for us
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "case" + std::to_string(n++);
    put(name, c.data);
    std::vector<std::string> args = c.flags;
    args.push_back(name);
    ASSERT_EQ(receive(args), 0) << c.flags[0] << szLog;
    EXPECT_EQ(outcome, TransferOutcome::Success) << c.flags[0];
    EXPECT_TRUE(in(name) == (c.expected.empty() ? c.data : c.expected))
        << c.flags[0] << " " << in(name).size();
  }
}

// sz's 8 KB blocks from the start: the capture shows subpackets longer than 1024 bytes
// (a 1024-byte one is at most 2048 bytes on the line, every byte escaped).
TEST_F(ReceiveFromSz, EightKilobyteSubpacketsArriveWhole) {
  put("eight.bin", randomBytes(3 * 1024 * 1024 + 5, 8));
  ASSERT_EQ(receive({"-8", "--start-8k", "eight.bin"}), 0) << szLog;
  EXPECT_EQ(outcome, TransferOutcome::Success) << failureReason;
  EXPECT_TRUE(in("eight.bin") == out("eight.bin"));
  EXPECT_GT(longestSubpacketOnTheLine(lineCapture), 4096u);
}

// sz killed in the middle of a file: the receiver ends on its own, within its tries, and
// says where the sender stopped.
TEST_F(ReceiveFromSz, SenderKilledMidFileEndsWithWhereItStopped) {
  put("dying.bin", randomBytes(8 * 1024 * 1024, 6));
  killSenderAt = 256 * 1024;
  receive({"dying.bin"});
  EXPECT_EQ(outcome, TransferOutcome::Failed);
  EXPECT_EQ(failureReason.rfind("the sender stopped answering at byte ", 0), 0u) << failureReason;
  EXPECT_NE(failureReason.find(" of dying.bin"), std::string::npos) << failureReason;
  EXPECT_FALSE(std::filesystem::exists(dir.file("in/dying.bin")));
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
  EXPECT_EQ(failure, TransferFailure::Kind::Cancelled);
}

// Names on this machine are UTF-8: sz sends the bytes of the name it was given, and the
// receiver converts them from the partner's code before anything else looks at them.
TEST_F(ReceiveFromSz, JapaneseNamesArriveUnderTheirUtf8Names) {
  struct Case {
    const char* what;
    NameCode partnerNames;
    std::string sent;  // the name on the partner's disk and on the line
    std::string stored;
  } cases[] = {
      {"Shift-JIS partner", NameCode::ShiftJis, "\x93\xFA\x96\x7B\x8C\xEA\x95\x5C.txt",
       "日本語表.txt"},
      {"Shift-JIS name with the UTF-8 default", NameCode::Utf8,
       "\x93\xFA\x96\x7B\x8C\xEA\x95\x5C.txt", "日本語表.txt"},
      {"EUC-JP partner", NameCode::EucJp, "\xC6\xFC\xCB\xDC\xB8\xEC \x8E\xB1.txt",
       "日本語 \uFF71.txt"},
      {"UTF-8 partner", NameCode::Utf8, "日本語.txt", "日本語.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.file("in"));
    ::mkdir(dir.file("in").c_str(), 0755);
    options.partnerNames = c.partnerNames;
    put(c.sent, c.what);
    ASSERT_EQ(receive({c.sent}), 0) << szLog;
    EXPECT_EQ(outcome, TransferOutcome::Success);
    EXPECT_EQ(received(), std::vector<std::string>{c.stored});
    EXPECT_EQ(in(c.stored), c.what);
  }
}

TEST_F(ReceiveFromSz, TextFromAShiftJisPartnerArrivesAsUtf8WithLf) {
  options.convertContents = 1;
  options.partnerText = TextCode::ShiftJis;
  const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA\n\xB1\xB2\x81\x60\n";  // 日本語 / ｱｲ～
  put("memo.txt", sjis);
  put("data.bin", sjis);
  ASSERT_EQ(receive({"-a", "memo.txt"}), 0) << szLog;
  ASSERT_EQ(receive({"data.bin"}), 0) << szLog;  // binary: never converted
  EXPECT_EQ(outcome, TransferOutcome::Success);
  EXPECT_EQ(in("memo.txt"), "日本語\n\uFF71\uFF72\uFF5E\n");
  EXPECT_EQ(in("data.bin"), sjis);
}

// Names that are harmless bytes on the partner's disk but convert to something that is
// not a file name here: refused with ZSKIP, the rest of the batch arrives, and nothing is
// written outside the receive folder.
TEST_F(ReceiveFromSz, NamesThatConvertToNoFileNameAreSkipped) {
  options.partnerNames = NameCode::EucJp;
  ::mkdir(dir.file("out/..\x8E").c_str(), 0755);
  put("..\x8E/escape", "stays inside");  // EUC-JP: "../escape"
  put("\x8E.\x8E.", "dot dot");          // EUC-JP: ".."
  // 127 kana: 254 bytes in EUC-JP, 381 in UTF-8, longer than a file name may be here.
  std::string longName;
  for (int i = 0; i < 127; ++i) longName += "\xA4\xA2";
  put(longName, "too long");
  // A path of 2000 bytes (eight folders of 250 bytes and a file): a ZFILE block longer
  // than a data subpacket, whose last component is the name.
  std::string longPath;
  for (int i = 0; i < 8; ++i) {
    longPath += std::string(248, char('a' + i)) + "\xA4\xA2";
    ::mkdir(dir.file("out/" + longPath).c_str(), 0755);
    longPath += "/";
  }
  longPath += "tail";
  ASSERT_GT(longPath.size(), 2000u);
  put(longPath, "long path");
  put("after.txt", "the batch goes on");
  ASSERT_EQ(receive({"-f", "..\x8E/escape", "\x8E.\x8E.", longName, longPath, "after.txt"}), 0)
      << szLog;
  EXPECT_EQ(outcome, TransferOutcome::Success);
  EXPECT_EQ(received(), (std::vector<std::string>{"after.txt", "escape", "tail"})) << szLog;
  EXPECT_EQ(in("escape"), "stays inside");
  EXPECT_EQ(in("tail"), "long path");
  EXPECT_EQ(in("after.txt"), "the batch goes on");
  EXPECT_EQ(notStored, 2) << szLog;
  EXPECT_NE(szLog.find("skipped"), std::string::npos);  // sz was told ZSKIP
  EXPECT_EQ(failure, TransferFailure::Kind::None);
  // Nothing beside the folders of the test (the log's among them).
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name == "in" || name == "out" || name == "state") << name;
  }
}

}  // namespace
}  // namespace kestrel
