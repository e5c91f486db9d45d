// Resuming interrupted files over pseudo-terminals: sz and Kestrelink's own sender into
// `kestrelink-cli receive --resume`, Kestrelink into `rz --resume`. The line is slowed by
// the link simulator so that a transfer can be killed half-way, and its counters tell
// how many bytes the next run put on the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/link_simulator.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::Child;
using test::LinkSimulator;
using test::PtyPartner;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr size_t kFileSize = 2 * 1024 * 1024;
constexpr uint32_t kLineRate = 1000000;  // bytes a second each way: about 2 s a file

int64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool exists(const std::string& path) { return fileSize(path) >= 0; }

// Waits up to 60 s until the file holds at least `bytes`.
bool waitForSize(const std::string& path, int64_t bytes) {
  for (int i = 0; i < 3000; ++i) {
    if (fileSize(path) >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What one run put on the line, and how it ended.
struct RunResult {
  int receiverStatus = -1;
  uint64_t senderBytes = 0;  // what the sending side put on the line
};

// How a run is stopped before its end: a signal to one side once a file holds `bytes`.
struct Stop {
  std::string watched;  // host path; empty: the run goes to its end
  int64_t bytes = 0;
  int signo = SIGKILL;
  bool stopSender = false;  // otherwise the receiver gets the signal
};

class ResumeInterop : public ::testing::Test {
 public:  // the cases of a table change the fixture's files
  void SetUp() override {
    ::mkdir(dir.file("in").c_str(), 0755);
    ::mkdir(dir.file("out").c_str(), 0755);
    env = {"XDG_CONFIG_HOME=" + dir.file("config"), "XDG_STATE_HOME=" + dir.file("state"),
           "KESTRELINK_PORT=", "KESTRELINK_ROOT="};
    data = test::randomBytes(kFileSize, 21);
    writeFile(dir.file("out/big.bin"), data);
  }

  // The far end (a program on its own pseudo-terminal) sends or receives, the near end
  // is kestrelink-cli on the simulated link.
  RunResult run(const std::vector<std::string>& farArgv, const std::string& farDir,
                const std::vector<std::string>& nearArgs, bool farSends, const Stop& stop = {}) {
    RunResult r;
    PtyPartner far(farArgv, farDir, env);
    EXPECT_TRUE(far.started()) << far.error();
    if (!far.started()) return r;
    LinkSimulator link(far.port(), {.bytesPerSecond = kLineRate}, {.bytesPerSecond = kLineRate});
    EXPECT_TRUE(link.ok());
    {
      std::vector<std::string> argv{KESTREL_CLI_PATH};
      argv.insert(argv.end(), nearArgs.begin(), nearArgs.end());
      argv.insert(argv.begin() + 2, {"--port", link.nearPath()});
      Child near(argv, dir.path(), dir.file("near.err"), env);
      if (!stop.watched.empty()) {
        EXPECT_TRUE(waitForSize(stop.watched, stop.bytes))
            << readFile(dir.file("near.err")) << far.log();
        const bool stopFar = stop.stopSender == farSends;
        if (stopFar) far.signal(stop.signo);
        else near.signal(stop.signo);
        const int status = stopFar ? far.wait(10000) : near.wait(10000);
        if (!stop.stopSender) r.receiverStatus = status;
        // The other side would wait a long time for a partner that has gone, and the
        // link for a line nobody reads any more: what is still on its way is dropped.
        std::atomic<bool> draining{true};
        std::thread drain([&] {
          int fd = ::open(link.nearPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
          char buffer[4096];
          while (fd >= 0 && draining.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::read(fd, buffer, sizeof buffer) < 0) break;
          }
          if (fd >= 0) ::close(fd);
        });
        far.kill();
        near.signal(SIGKILL);
        near.wait(5000);
        link.Stop();
        draining = false;
        drain.join();
      } else {
        r.receiverStatus = farSends ? near.wait(60000) : far.wait(60000);
        EXPECT_EQ(farSends ? far.wait(30000) : near.wait(30000), 0)
            << far.log() << readFile(dir.file("near.err"));
      }
    }
    r.senderBytes =
        farSends ? link.toNearCounters().bytesOut.load() : link.toFarCounters().bytesOut.load();
    link.Stop();
    return r;
  }

  // sz on the far end, kestrelink-cli receive on the near one.
  RunResult fromSz(const std::vector<std::string>& receiveArgs, const Stop& stop = {}) {
    std::vector<std::string> args{"receive", "--dir", "in"};
    args.insert(args.end(), receiveArgs.begin(), receiveArgs.end());
    return run({"sz", "big.bin"}, dir.file("out"), args, true, stop);
  }

  std::string in(const std::string& name) { return dir.file("in/" + name); }
  std::string errors() { return readFile(dir.file("near.err")); }
  // Interrupted at half of the file, by a kill of the receiver.
  void interruptHalfWay() {
    RunResult first = fromSz({"--resume"}, Stop{in("big.bin.part"), int64_t(kFileSize / 2)});
    ASSERT_NE(first.receiverStatus, 0);
    ASSERT_FALSE(exists(in("big.bin"))) << "a partial never takes the file's name";
    ASSERT_GE(fileSize(in("big.bin.part")), int64_t(kFileSize / 2));
    ASSERT_LT(fileSize(in("big.bin.part")), int64_t(kFileSize));
    ASSERT_TRUE(exists(in("big.bin.part.info")));
  }

  TempDir dir;
  std::vector<std::string> env;
  std::string data;
};

// The bytes a resumed run put on the line: the rest of the file (with its escapes and
// headers), not the whole of it.
void expectOnlyTheRest(uint64_t onLine, int64_t kept) {
  const double rest = double(kFileSize) - double(kept);
  EXPECT_GT(double(onLine), rest * 0.95) << kept;
  EXPECT_LT(double(onLine), rest * 1.1 + 4096) << kept;
}

TEST_F(ResumeInterop, SzToKestrelinkKilledHalfWayThenResumed) {
  interruptHalfWay();
  const int64_t kept = fileSize(in("big.bin.part"));
  RunResult second = fromSz({"--resume"});
  ASSERT_EQ(second.receiverStatus, 0) << errors();
  EXPECT_TRUE(readFile(in("big.bin")) == data);
  EXPECT_FALSE(exists(in("big.bin.part")));
  EXPECT_FALSE(exists(in("big.bin.part.info")));
  EXPECT_NE(errors().find("Resuming at " + std::to_string(kept) + " bytes"), std::string::npos)
      << errors();
  expectOnlyTheRest(second.senderBytes, kept);
}

// After the interruption something no longer agrees: the file comes whole, from 0. A
// partial whose record names another file (the sender's changed since) is not this
// file's: it stays as it is.
TEST_F(ResumeInterop, SzToKestrelinkStartsFromZeroWhenThePartialIsNotTheSendersStart) {
  struct Case {
    const char* what;
    std::function<void(ResumeInterop&)> change;
    bool partStays;
  };
  const Case cases[] = {
      {"one byte of the partial altered in its middle",
       [](ResumeInterop& t) {
         std::string part = readFile(t.in("big.bin.part"));
         part[part.size() / 2] ^= 0x5A;
         writeFile(t.in("big.bin.part"), part);
       },
       false},
      {"the sender's file has a new time",
       [](ResumeInterop& t) {
         struct utimbuf times {
           1600000000, 1600000000
         };
         ::utime(t.dir.file("out/big.bin").c_str(), &times);
       },
       true},
      {"the sender's file has grown",
       [](ResumeInterop& t) {
         t.data += "more";
         writeFile(t.dir.file("out/big.bin"), t.data);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // the original file again
    ::unlink(in("big.bin").c_str());
    ::unlink(in("big.bin.part").c_str());  // what the case before left
    ::unlink(in("big.bin.part.info").c_str());
    interruptHalfWay();
    c.change(*this);
    const std::string part = readFile(in("big.bin.part"));
    RunResult second = fromSz({"--resume"});
    ASSERT_EQ(second.receiverStatus, 0) << errors();
    EXPECT_TRUE(readFile(in("big.bin")) == data);
    if (c.partStays) {
      EXPECT_TRUE(readFile(in("big.bin.part")) == part);
    } else {
      EXPECT_FALSE(exists(in("big.bin.part")));
    }
    EXPECT_EQ(errors().find("Resuming at"), std::string::npos) << errors();
    EXPECT_GT(second.senderBytes, uint64_t(data.size()));
  }
}

// Interrupted twice (the second time by Ctrl-C, the clean cancel): the third run takes
// up where the second ended.
TEST_F(ResumeInterop, ResumedReceiveCancelledAgainIsResumedAThirdTime) {
  RunResult first = fromSz({"--resume"}, Stop{in("big.bin.part"), int64_t(kFileSize / 3)});
  ASSERT_NE(first.receiverStatus, 0);
  const int64_t keptFirst = fileSize(in("big.bin.part"));
  RunResult second =
      fromSz({"--resume"}, Stop{in("big.bin.part"), int64_t(2 * kFileSize / 3), SIGINT});
  EXPECT_EQ(second.receiverStatus, 130) << errors();
  EXPECT_NE(errors().find("Resuming at " + std::to_string(keptFirst) + " bytes"), std::string::npos)
      << errors();
  ASSERT_FALSE(exists(in("big.bin")));
  const int64_t keptSecond = fileSize(in("big.bin.part"));
  ASSERT_GT(keptSecond, keptFirst);
  RunResult third = fromSz({"--resume"});
  ASSERT_EQ(third.receiverStatus, 0) << errors();
  EXPECT_TRUE(readFile(in("big.bin")) == data);
  EXPECT_FALSE(exists(in("big.bin.part")));
  expectOnlyTheRest(third.senderBytes, keptSecond);
}

// A part without its record may not be ours: it stays as it is, and the file comes
// from 0 the designed way.
TEST_F(ResumeInterop, PartialWithoutItsRecordIsLeftAlone) {
  interruptHalfWay();
  ::unlink(in("big.bin.part.info").c_str());
  const std::string part = readFile(in("big.bin.part"));
  RunResult second = fromSz({"--resume"});
  ASSERT_EQ(second.receiverStatus, 0) << errors();
  EXPECT_TRUE(readFile(in("big.bin")) == data);
  EXPECT_TRUE(readFile(in("big.bin.part")) == part);
  EXPECT_NE(errors().find("has no record of what it holds"), std::string::npos) << errors();
  EXPECT_GT(second.senderBytes, uint64_t(data.size()));
}

// Without --resume the file comes through a temporary file of its own, and a partial
// left from earlier is neither used nor removed.
TEST_F(ResumeInterop, WithoutResumeAPartialIsLeftAlone) {
  interruptHalfWay();
  const std::string part = readFile(in("big.bin.part"));
  RunResult second = fromSz({});
  ASSERT_EQ(second.receiverStatus, 0) << errors();
  EXPECT_TRUE(readFile(in("big.bin")) == data);
  EXPECT_TRUE(readFile(in("big.bin.part")) == part);
  EXPECT_GT(second.senderBytes, uint64_t(data.size()));
}

// Kestrelink's sender and receiver with each other, the receiver or the sender killed
// half-way: the receiver's question and the sender's answer are both ours.
TEST_F(ResumeInterop, KestrelinkToKestrelink) {
  const std::vector<std::string> sender{KESTREL_CLI_PATH, "send", "--port", "-", "big.bin"};
  for (bool killSender : {false, true}) {
    SCOPED_TRACE(killSender ? "sender killed" : "receiver killed");
    ::unlink(in("big.bin").c_str());
    run(sender, dir.file("out"), {"receive", "--dir", "in", "--resume"}, true,
        Stop{in("big.bin.part"), int64_t(kFileSize / 2), SIGKILL, killSender});
    ASSERT_FALSE(exists(in("big.bin")));
    const int64_t kept = fileSize(in("big.bin.part"));
    ASSERT_GT(kept, 0);
    RunResult second = run(sender, dir.file("out"), {"receive", "--dir", "in", "--resume"}, true);
    ASSERT_EQ(second.receiverStatus, 0) << errors();
    EXPECT_TRUE(readFile(in("big.bin")) == data);
    EXPECT_FALSE(exists(in("big.bin.part")));
    expectOnlyTheRest(second.senderBytes, kept);
  }
}

// Kestrelink sends to `rz --resume`: the send is killed half-way, rz keeps what it has
// under the file's name, and the next send starts where rz asks (ZRPOS after ZFILE).
TEST_F(ResumeInterop, KestrelinkToRzResume) {
  const std::vector<std::string> send{"send", dir.file("out/big.bin")};
  run({"rz", "--resume"}, dir.file("in"), send, false,
      Stop{in("big.bin"), int64_t(kFileSize / 2), SIGKILL, true});
  const int64_t kept = fileSize(in("big.bin"));
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, int64_t(kFileSize));
  RunResult second = run({"rz", "--resume"}, dir.file("in"), send, false);
  ASSERT_EQ(second.receiverStatus, 0);
  EXPECT_TRUE(readFile(in("big.bin")) == data);
  expectOnlyTheRest(second.senderBytes, kept);
}

}  // namespace
}  // namespace kestrel
