// The receiver against hostile and broken senders: append requests, whatever lies at a
// temporary name, a file named like one, names the folder cannot take, attention strings
// that would hold the line, files far longer than announced, subpackets longer than we
// take, a sender that dies mid-file, and a sender that answers every ZRPOS it ever saw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "receiver_harness.h"
#include "support/test_data.h"

namespace kestrel::test {
namespace {

using namespace zm;

std::string statusText(const ReceiverRig& rig) {
  std::string all;
  for (const auto& m : rig.display.messages) all += m + "\n";
  return all;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One hostile batch: the folder prepared, the files offered, what must hold afterwards.
struct HostileCase {
  const char* what;
  std::function<void(ReceiverRig&)> prepare;
  std::vector<OfferedFile> files;
  TransferOutcome outcome;
  std::function<void(ReceiverRig&)> check;
};

TEST(HostileSender, Table) {
  auto appendTo = [](std::string name, std::string data) {
    OfferedFile f{std::move(name), std::move(data), "auto"};
    f.conversion = 0;
    f.management = ZMAPND;
    return f;
  };
  auto fifo = [](ReceiverRig& rig, const std::string& name) {
    ASSERT_EQ(::mkfifo(rig.dir.file("in/" + name).c_str(), 0644), 0);
  };
  const std::string longName(300, 'n');

  const HostileCase cases[] = {
      {"append adds to the file of that name, never to a leftover temporary file",
       [](ReceiverRig& rig) {
         writeFile(rig.dir.file("in/log.txt"), "old;");
         writeFile(rig.dir.file("in/" + rig.nextTemporaryFile("log.txt", "Stale1")),
                   "STALE LEFTOVER");
       },
       {appendTo("log.txt", "new")},
       TransferOutcome::Success,
       [](ReceiverRig& rig) {
         EXPECT_EQ(rig.received("log.txt"), "old;new");
         EXPECT_EQ(rig.received(Receiver::TemporaryName("log.txt", "Stale1")), "STALE LEFTOVER");
         EXPECT_EQ(rig.temporaryFiles().size(), 1u);
       }},
      {"a binary append adds too",
       [](ReceiverRig& rig) { writeFile(rig.dir.file("in/data.bin"), std::string("\0\1", 2)); },
       {[&] {
         OfferedFile f = appendTo("data.bin", std::string("\2\3", 2));
         f.conversion = ZCBIN;
         return f;
       }()},
       TransferOutcome::Success,
       [](ReceiverRig& rig) { EXPECT_EQ(rig.received("data.bin"), std::string("\0\1\2\3", 4)); }},
      {"append still adds after this engine has sent files (the window sends and receives on one)",
       [](ReceiverRig& rig) {
         writeFile(rig.dir.file("in/log.txt"), "old;");
         // A send session (cancelled at once) leaves nothing the receive goes by.
         rig.receiver.requestCancel(TransferRole::Sending);
         rig.receiverSide.send();
         rig.receiver.clearCancel(TransferRole::Sending);
       },
       {appendTo("log.txt", "new")},
       TransferOutcome::Success,
       [](ReceiverRig& rig) { EXPECT_EQ(rig.received("log.txt"), "old;new"); }},
      {"append to a name that is new makes the file",
       nullptr,
       {appendTo("fresh.txt", "first")},
       TransferOutcome::Success,
       [](ReceiverRig& rig) { EXPECT_EQ(rig.received("fresh.txt"), "first"); }},
      {"append through a link is refused and the batch goes on",
       [](ReceiverRig& rig) {
         writeFile(rig.dir.file("outside"), "precious");
         ASSERT_EQ(::symlink(rig.dir.file("outside").c_str(), rig.dir.file("in/log.txt").c_str()),
                   0);
       },
       {appendTo("log.txt", "evil"), OfferedFile{"after", "fine", "auto"}},
       TransferOutcome::Success,
       [](ReceiverRig& rig) {
         EXPECT_EQ(readFile(rig.dir.file("outside")), "precious");
         EXPECT_EQ(rig.count(ZSKIP), 1);
         EXPECT_EQ(rig.received("after"), "fine");
       }},
      {"a hard link at the temporary name is not written through",
       [](ReceiverRig& rig) {
         writeFile(rig.dir.file("outside"), "precious");
         ASSERT_EQ(::link(rig.dir.file("outside").c_str(),
                          rig.dir.file("in/" + rig.nextTemporaryFile("f", "Plant1")).c_str()),
                   0);
       },
       {OfferedFile{"f", "data", "auto"}},
       TransferOutcome::Success,
       [](ReceiverRig& rig) {
         EXPECT_EQ(readFile(rig.dir.file("outside")), "precious");
         EXPECT_EQ(rig.received("f"), "data");
       }},
      {"a symbolic link at the temporary name is not followed",
       [](ReceiverRig& rig) {
         writeFile(rig.dir.file("outside"), "precious");
         ASSERT_EQ(::symlink(rig.dir.file("outside").c_str(),
                             rig.dir.file("in/" + rig.nextTemporaryFile("f", "Plant1")).c_str()),
                   0);
       },
       {OfferedFile{"f", "data", "auto"}},
       TransferOutcome::Success,
       [](ReceiverRig& rig) {
         EXPECT_EQ(readFile(rig.dir.file("outside")), "precious");
         EXPECT_EQ(rig.received("f"), "data");
       }},
      {"a FIFO at the temporary name is never opened (it would block)",
       [&](ReceiverRig& rig) { fifo(rig, rig.nextTemporaryFile("f", "Plant1")); },
       {OfferedFile{"f", "data", "auto"}},
       TransferOutcome::Success,
       [](ReceiverRig& rig) { EXPECT_EQ(rig.received("f"), "data"); }},
      {"a file named like a temporary file arrives and stays intact, also when the next "
       "file's temporary name would be its",
       [](ReceiverRig& rig) {
         rig.receiver.receiver().SetTemporaryTagsForTest({"first1", "Tag003", "Tag003"});
       },
       {OfferedFile{Receiver::TemporaryName("second", "Tag003"), "first file", "auto"},
        OfferedFile{"second", "second file", "auto"}},
       TransferOutcome::Success,
       [](ReceiverRig& rig) {
         EXPECT_EQ(rig.received(Receiver::TemporaryName("second", "Tag003")), "first file");
         EXPECT_EQ(rig.received("second"), "second file");
         EXPECT_EQ(rig.temporaryFiles().size(), 1u);
       }},
      {"names the folder cannot take are refused one by one and the batch goes on",
       [&](ReceiverRig& rig) {
         ::mkdir(rig.dir.file("in/folder").c_str(), 0755);
         ASSERT_EQ(::symlink("nowhere", rig.dir.file("in/dangling").c_str()), 0);
         fifo(rig, "fifo");
       },
       {OfferedFile{longName, "x", "auto"}, OfferedFile{"folder", "x", "auto"},
        OfferedFile{"dangling", "x", "auto"}, OfferedFile{"fifo", "x", "auto"},
        OfferedFile{"good", "fine", "auto"}},
       TransferOutcome::Success,
       [&](ReceiverRig& rig) {
         EXPECT_EQ(rig.count(ZSKIP), 4);
         EXPECT_EQ(rig.result().filesNotDone(), 4);
         EXPECT_EQ(rig.received("good"), "fine");
         const std::string status = statusText(rig);
         EXPECT_EQ(occurrences(status, "name too long"), 1) << status;
         EXPECT_EQ(occurrences(status, "a folder of that name"), 1) << status;
         EXPECT_EQ(occurrences(status, "a link of that name"), 1) << status;
         EXPECT_EQ(occurrences(status, "other than a file"), 1) << status;
         struct stat st;
         EXPECT_EQ(::lstat(rig.dir.file("in/dangling").c_str(), &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode));
         EXPECT_EQ(readFile(rig.dir.file("in/nowhere")), "");  // nothing through the link
       }},
      {"data far beyond the announced size fails the file",
       nullptr,
       {OfferedFile{"liar", letters(200000), "10"}},
       TransferOutcome::Failed,
       [](ReceiverRig& rig) {
         EXPECT_FALSE(rig.present("liar"));
         EXPECT_NE(
             rig.result().failure.detail.find("more than twice its announced size (10 bytes)"),
             std::string::npos)
             << rig.result().failure.detail;
         EXPECT_TRUE(rig.temporaryFiles().empty());  // nothing of it left behind
       }},
      {"a sender that announces no size is taken at any length",
       nullptr,
       {OfferedFile{"unsized", letters(200000), ""}},
       TransferOutcome::Success,
       [](ReceiverRig& rig) { EXPECT_EQ(rig.received("unsized"), letters(200000)); }},
  };
  // Each batch with the data in unnamed files (where the file system allows them) and in
  // named temporary files, where whatever lies at their names must not matter.
  for (const auto& c : cases) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary files" : ""));
      ReceiverRig rig;
      if (named) rig.receiver.receiver().RefuseUnnamedFilesForTest();
      if (c.prepare) c.prepare(rig);
      rig.partner.behaveAsSender(c.files);
      rig.run();
      EXPECT_EQ(rig.outcome(), c.outcome) << statusText(rig);
      c.check(rig);
    }
  }
}

// Subpackets of exactly the longest length we take arrive whole, with either CRC; one
// byte more is refused with a message that names the cause.
TEST(HostileSender, SubpacketLengths) {
  struct Case {
    int length;
    bool crc32;
    bool arrives;
  } cases[] = {
      {8192, true, true},   {8192, false, true}, {8193, true, false},
      {8193, false, false}, {9000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.crc32 ? " CRC-32" : " CRC-16"));
    ReceiverRig rig;
    rig.partner.chunk = c.length;
    rig.partner.engine.frame().SetSendCrc32(c.crc32);
    OfferedFile f{"long.bin", binary(3 * size_t(c.length) + 5), "auto"};
    rig.partner.behaveAsSender({f});
    rig.run();
    if (c.arrives) {
      EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
      EXPECT_TRUE(rig.received("long.bin") == f.data);
    } else {
      EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
      EXPECT_EQ(rig.result().failure.detail,
                "long.bin: the sender's blocks are too long (more than 8192 bytes)");
      EXPECT_FALSE(rig.present("long.bin"));
    }
  }
}

// However many pause and break bytes a sender puts in its attention string, one sending
// of it holds the line at most the pause budget.
TEST(HostileSender, AttentionStringPausesAreBounded) {
  struct Case {
    uint8_t fill;
    int length;
  } cases[] = {{0xDE, 32}, {0xDD, 32}, {'!', 32}};
  for (const auto& c : cases) {
    ReceiverRig rig;
    rig.rclock.onWait = nullptr;
    uint8_t text[Receiver::kAttentionLength + 2] = {};
    std::fill(text, text + c.length, c.fill);
    const uint64_t start = rig.rclock.nowMs();
    rig.receiver.receiver().SendAttention(text);
    EXPECT_LE(rig.rclock.nowMs() - start, uint64_t(Receiver::kAttentionPauseBudget.count()))
        << int(c.fill);
  }
  // The bytes themselves still go.
  ReceiverRig rig;
  rig.rclock.onWait = nullptr;
  uint8_t text[Receiver::kAttentionLength + 2] = {};
  std::fill(text, text + 32, uint8_t('!'));
  rig.receiver.receiver().SendAttention(text);
  EXPECT_EQ(rig.rport->output()->size(), 32u);
}

// A sender that stops in the middle of a file: one receive timeout per try, and a reason
// that says where.
TEST(HostileSender, DeadSenderEndsWithinTheRetriesAndSaysWhere) {
  ReceiverRig rig;
  const std::string data = letters(10000);
  bool started = false;
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData&) {
    if (type == ZRINIT && !started) {
      rig.partner.offer(OfferedFile{"dead.bin", data, "auto"});
    } else if (type == ZRPOS && !started) {
      started = true;
      rig.partner.bin(ZDATA, 0);
      rig.partner.subpacket(data.substr(0, 1024), FrameEnd::CrcG);
      rig.partner.subpacket(data.substr(1024, 1024), FrameEnd::CrcG);
      // ... and then nothing: the sender is gone.
    }
  };
  rig.partner.hex(ZRQINIT);
  rig.partner.deliver();
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
  EXPECT_EQ(rig.result().failure.detail, "the sender stopped answering at byte 2048 of dead.bin");
  // Twenty tries after the last good data, each one wait of the receive timeout (3 s),
  // plus the first exchange: never two waits per try.
  EXPECT_LE(rig.rclock.nowMs(), uint64_t(21 * 3000 + 3000));
  EXPECT_GE(rig.rclock.nowMs(), uint64_t(20 * 3000));
}

// A sender that sends one short ZCRCW block at a time and answers each ZRPOS twice, as
// sz does when two ZRPOS of ours were close together; some blocks arrive damaged. The
// second answer, and the data of blocks already held, are passed over quietly: no ZRPOS
// for them, no retry spent, and the file arrives.
TEST(HostileSender, RepeatedAnswersToOneLostPositionAreNoLineErrors) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    ReceiverRig rig;
    const std::string data = binary(30000, seed);
    const uint32_t block = 45 + seed * 7;
    bool offered = false;
    uint32_t awaited = 0;  // the acknowledgement the sender waits for
    int blocks = 0, damaged = 0;
    auto sendBlock = [&](uint32_t pos) {
      rig.partner.bin(ZDATA, pos);
      if (++blocks % 7 == 0) {
        rig.partner.damaging.damageNextWrites = 1;
        ++damaged;
      }
      const std::string part = data.substr(pos, block);
      rig.partner.subpacket(part, FrameEnd::CrcW);
      awaited = pos + uint32_t(part.size());
    };
    rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
      if (type == ZRINIT && !offered) {
        offered = true;
        rig.partner.offer(OfferedFile{"storm.bin", data, "auto"});
      } else if (type == ZRINIT || type == ZSKIP) {
        rig.partner.hex(ZFIN);
      } else if (type == ZFIN) {
        rig.pport->write(reinterpret_cast<const uint8_t*>("OO"), 2);
      } else if (type == ZRPOS) {
        sendBlock(h.position());
        sendBlock(h.position());
      } else if (type == ZACK && h.position() == awaited) {
        if (awaited >= data.size()) rig.partner.bin(ZEOF, uint32_t(data.size()));
        else sendBlock(awaited);
      }
    };
    rig.partner.hex(ZRQINIT);
    rig.partner.deliver();
    rig.run();
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success) << rig.result().failure.detail;
    EXPECT_TRUE(rig.received("storm.bin") == data);
    // The first ZRPOS, and at most one for each damaged block (a damaged repeat asks
    // too): never one for a repeated answer.
    EXPECT_GT(damaged, 0);
    EXPECT_LE(rig.count(ZRPOS), 1 + damaged);
  }
}

// Nobody on the line: the receive ends quietly (the window's way) but says that no
// sender started; a chosen wait is kept in time, announcing ZRINIT all along, and ends
// when it is over even when that is shorter than a header read's own timeout.
TEST(NoSender, TheWaitEndsAndSaysSo) {
  struct Case {
    int waitSeconds;  // -1: the designed five attempts
    uint64_t atLeastMs, atMostMs;
  } cases[] = {{-1, 15000, 16000}, {40, 40000, 40200}, {2, 2000, 2200}, {1, 1000, 1200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waitSeconds);
    ReceiverRig rig;
    rig.rclock.onWait = nullptr;  // nobody answers
    rig.receiverSide.senderWaitSeconds = c.waitSeconds;
    rig.receiverSide.receive();
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_TRUE(rig.result().noSender);
    EXPECT_GE(rig.rclock.nowMs(), c.atLeastMs);
    EXPECT_LE(rig.rclock.nowMs(), c.atMostMs);
    ASSERT_FALSE(rig.display.messages.empty());
    EXPECT_EQ(rig.display.messages.back().rfind("No sender started", 0), 0u)
        << rig.display.messages.back();
    // A wait, not an error: no diagnostics on the status line meanwhile.
    EXPECT_EQ(statusText(rig).find("TIMEOUT"), std::string::npos) << statusText(rig);
  }
}

}  // namespace
}  // namespace kestrel::test
