// The receiver against a scripted sender: the ZRINIT it announces, a whole batch, error
// recovery, refusals, the partner's cancel and ours, and the receive log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "receiver_harness.h"

namespace kestrel::test {
namespace {

using namespace zm;

std::string drain(BytePipe& pipe) {
  std::string out;
  uint8_t buf[4096];
  while (pipe.size() > 0) {
    int n = pipe.pop(buf, sizeof buf, 0);
    out.append(reinterpret_cast<char*>(buf), size_t(n));
  }
  return out;
}

TEST(ReceiverZrinit, AnnouncesBufferLengthAndCapabilities) {
  struct Case {
    int32_t ackInterval;
    int32_t escapeAll;
    std::string line;
  } cases[] = {
      // The default: a buffer of 0, so the sender streams whole files.
      {0, 0,
       "**\x18"
       "B0100000023"},
      {51200, 0,
       "**\x18"
       "B0100c800233106\r\n\x11"},
      // ZF1 carries bits 16..23 of the length; escaping adds ESCCTL to ZF0.
      {1024, 1,
       "**\x18"
       "B01000400"},
      {1, 0,
       "**\x18"
       "B0101000023"},
  };
  for (const auto& c : cases) {
    ReceiverRig rig;
    rig.receiver.options().zmodem.recvAckInterval = c.ackInterval;
    rig.receiver.options().zmodem.escapeAllControl = c.escapeAll;
    rig.rclock.onWait = nullptr;  // nobody answers
    rig.receiverSide.receive();
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success);  // no sender: ends quietly
    std::string line = drain(*rig.rport->output());
    EXPECT_EQ(line.substr(0, c.line.size()), c.line) << c.ackInterval;
    if (c.escapeAll) {
      EXPECT_EQ(line.substr(c.line.size(), 2), "63");
    }
    // Five ZRINITs when no sender was seen.
    size_t count = 0;
    for (size_t at = line.find("**\x18"
                               "B01");
         at != std::string::npos; at = line.find("**\x18"
                                                 "B01",
                                                 at + 1))
      ++count;
    EXPECT_EQ(count, 5u) << c.ackInterval;
  }
}

// A sender's ZRQINIT after our first ZRINIT: one that crossed it is followed at once by
// the sender's answer to it, and gets no second ZRINIT; one from a sender that started
// after it (and flushed its input as it started) gets the ZRINIT again within a
// moment, not after the receive timeout.
TEST(ReceiverZrinit, ZrqinitAfterTheFirstZrinitIsAnsweredWhenNothingFollows) {
  for (const bool firstLost : {false, true}) {
    SCOPED_TRACE(firstLost ? "first ZRINIT flushed by the sender" : "ZRQINIT crossed it");
    ReceiverRig rig;
    OfferedFile f{"start", letters(100), "auto"};
    rig.partner.behaveAsSender({f});
    auto script = rig.partner.onHeader;
    std::vector<uint64_t> zrinits;  // when each ZRINIT before the offer came
    bool offered = false;
    rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
      if (type == ZRINIT && !offered) {
        zrinits.push_back(rig.rclock.nowMs());
        if (zrinits.size() == 1) {
          // The sender's ZRQINIT was on its way; with firstLost the sender started after
          // our ZRINIT, flushed it, and waits for another.
          rig.partner.hex(ZRQINIT);
          if (firstLost) return;
        }
        offered = true;
      }
      script(type, h);
    };
    rig.run();
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.received("start"), f.data);
    if (!firstLost) {
      EXPECT_EQ(zrinits.size(), 1u);
    } else {
      ASSERT_EQ(zrinits.size(), 2u);
      EXPECT_GE(zrinits[1] - zrinits[0], uint64_t(Receiver::kPartnerTurnWait.count()));
      EXPECT_LT(zrinits[1] - zrinits[0], 3000u);
    }
  }
}

TEST(ReceiverBatch, AwkwardSizesArriveWholeWithTimesAndModes) {
  ReceiverRig rig;
  std::vector<OfferedFile> files;
  for (size_t size : {0, 1, 1023, 1024, 1025, 5120, 65537, 120000}) {
    OfferedFile f;
    f.name = "f" + std::to_string(size);
    f.data = binary(size, unsigned(size));
    f.info = "auto";
    f.mtime = 1600000000 + uint32_t(size);
    files.push_back(f);
  }
  files[1].mode = 0100444;
  rig.partner.behaveAsSender(files);
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success)
      << ::testing::PrintToString(rig.display.messages);
  for (auto& f : files) {
    EXPECT_EQ(rig.received(f.name), f.data) << f.name;
    struct stat st;
    ASSERT_EQ(::stat(rig.dir.file("in/" + f.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, time_t(f.mtime)) << f.name;
    EXPECT_EQ((st.st_mode & 0222) == 0, f.mode == 0100444) << f.name;
  }
  EXPECT_TRUE(rig.temporaryFiles().empty());
  EXPECT_TRUE(rig.frontEnd.boxes().empty());
  EXPECT_EQ(rig.result().filesNotDone(), 0);
  EXPECT_EQ(rig.display.lastProgress, 120000);
  // The receiver asked for each file from its start and answered the sender's ZFIN.
  EXPECT_EQ(rig.count(ZRPOS), int(files.size()));
  EXPECT_EQ(rig.count(ZFIN), 1);
  EXPECT_EQ(rig.count(ZCAN), 0);
  EXPECT_EQ(rig.display.messages.back().substr(0, 19), "Receive files : end");
}

TEST(ReceiverBatch, DamagedSubpacketIsAskedForAgainAtTheRightPosition) {
  ReceiverRig rig;
  OfferedFile f{"damaged", letters(5000), "auto"};
  int zrpos = 0;
  rig.partner.beforeData = [&](uint32_t) {
    if (zrpos++ == 0)
      rig.partner.damaging.damageNextWrites =
          2;  // header with the first subpacket, then the second
  };
  rig.partner.behaveAsSender({f});
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.received("damaged"), f.data);
  ASSERT_GE(rig.count(ZRPOS), 2);
  // Every ZRPOS names a position the receiver really holds, at a subpacket boundary.
  for (size_t i = 0; i < rig.partner.seen.size(); ++i) {
    if (rig.partner.seen[i] == ZRPOS) {
      EXPECT_EQ(rig.partner.seenPositions[i] % 1024, 0u);
    }
  }
}

// The sender's answer to our ZRPOS damaged on the way (its first subpacket asks for an
// acknowledgement, and the sender then waits): asked for again at once, not after the
// receive timeout of a quiet line.
TEST(ReceiverBatch, ADamagedAnswerToZrposIsAskedForAgainAtOnce) {
  ReceiverRig rig;
  OfferedFile f{"answer", letters(5000), "auto"};
  std::vector<uint64_t> asked;  // when each ZRPOS came
  bool damaged = false;
  rig.partner.behaveAsSender({f});
  auto script = rig.partner.onHeader;
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
    if (type == ZRPOS) asked.push_back(rig.rclock.nowMs());
    if (type != ZRPOS || damaged) return script(type, h);
    damaged = true;
    // ZDATA at the position asked for with a bad CRC, and a subpacket that waits.
    rig.partner.write(
        std::string("*\x18"
                    "A\x0a\x00\x00\x00\x00\x12\x34",
                    10));
    rig.partner.subpacket(f.data.substr(0, 1024), FrameEnd::CrcW);
  };
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.received("answer"), f.data);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[1] - asked[0], 0u);
}

// A sender that streams has the line full of data when our ZRPOS reaches it: all of it
// is dropped until its turn (ZDATA at our position). A turn that takes no longer than
// the allowance (32 KB, or twice the most a turn has taken) is waited for; past it,
// our ZRPOS is taken as lost and sent again at once, not after the receive timeout.
TEST(ReceiverBatch, ZrposIsAskedForAgainWhenTheSendersTurnTakesLongerThanTurnsDo) {
  struct Case {
    const char* what;
    std::vector<size_t> stale;  // bytes of stream before each turn (each after a loss)
    bool lastTurns;             // after the last of them the sender turns (else: silence)
    int zrpos;                  // ZRPOS the receiver sends in all
  } cases[] = {
      {"a turn within the allowance", {20 * 1024}, true, 2},
      {"a lost ZRPOS", {48 * 1024}, false, 3},
      {"a slow turn widens the allowance", {24 * 1024, 40 * 1024}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    OfferedFile f{"turn", letters(8000), "auto"};
    std::vector<uint64_t> asked;  // when each ZRPOS came
    rig.partner.behaveAsSender({f});
    auto script = rig.partner.onHeader;
    // The data a streaming sender had sent before it read our ZRPOS.
    auto staleStream = [&](size_t bytes) {
      for (size_t at = 0; at < bytes; at += 1024)
        rig.partner.subpacket(letters(1024, unsigned(at + 7)), FrameEnd::CrcG);
    };
    // The frame at the position asked for, its first subpacket damaged on the way.
    auto damagedFrame = [&](uint32_t position) {
      rig.partner.damaging.damageNextWrites = 1;
      rig.partner.bin(ZDATA, position);
      rig.partner.subpacket(f.data.substr(position, 1024), FrameEnd::CrcG);
    };
    rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
      if (type != ZRPOS) return script(type, h);
      asked.push_back(rig.rclock.nowMs());
      const size_t answer = asked.size() - 1;  // 0: the first ZRPOS of the file
      if (answer == 0) return damagedFrame(h.position());
      const size_t loss = answer - 1;
      if (loss < c.stale.size()) {
        staleStream(c.stale[loss]);
        if (loss + 1 < c.stale.size()) return damagedFrame(h.position());
        if (!c.lastTurns) return;  // this ZRPOS was lost: the sender hears nothing
      }
      script(type, h);
    };
    rig.run();
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.received("turn"), f.data);
    EXPECT_EQ(rig.count(ZRPOS), c.zrpos);
    if (!c.lastTurns) {
      // Asked again while the stale data still came: no wait for the line to go quiet.
      ASSERT_EQ(asked.size(), 3u);
      EXPECT_EQ(asked[2], asked[1]);
    }
  }
}

// Our ZRPOS lost while the sender streamed on to its ZEOF: it waits for our answer, and
// gets it again as soon as its turn has not begun, not after the receive timeout.
TEST(ReceiverBatch, AnEarlyZeofWithoutATurnIsAnsweredWithZrposAgain) {
  ReceiverRig rig;
  OfferedFile f{"eof", letters(6000), "auto"};
  std::vector<uint64_t> asked;
  rig.partner.behaveAsSender({f});
  auto script = rig.partner.onHeader;
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
    if (type != ZRPOS) return script(type, h);
    asked.push_back(rig.rclock.nowMs());
    if (asked.size() == 1) {
      rig.partner.damaging.damageNextWrites = 1;
      rig.partner.bin(ZDATA, 0);
      rig.partner.subpacket(f.data.substr(0, 1024), FrameEnd::CrcG);
    } else if (asked.size() == 2) {
      // Lost: the rest of the stream and the ZEOF, then the sender waits.
      rig.partner.subpacket(f.data.substr(1024), FrameEnd::CrcE);
      rig.partner.bin(ZEOF, uint32_t(f.data.size()));
    } else {
      script(type, h);
    }
  };
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.received("eof"), f.data);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_GE(asked[2] - asked[1], uint64_t(Receiver::kPartnerTurnWait.count()));
  EXPECT_LT(asked[2] - asked[1], 3000u);
}

// The sender went back on a ZRPOS of ours that crossed its data, after it had taken our
// ZACK of that data: the same ZCRCW again gets a ZACK at once, where it ends, and the
// sender goes on without waiting for a timeout on either side.
TEST(ReceiverBatch, ARepeatedZcrcwOfDataWeHoldIsAcknowledgedAtOnce) {
  ReceiverRig rig;
  OfferedFile f{"again", letters(3000), "auto"};
  std::vector<std::pair<uint32_t, uint64_t>> acks;  // position, when
  rig.partner.behaveAsSender({f});
  auto script = rig.partner.onHeader;
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
    if (type == ZACK) acks.emplace_back(h.position(), rig.rclock.nowMs());
    if (type == ZRPOS && acks.empty()) {
      rig.partner.bin(ZDATA, 0);
      rig.partner.subpacket(f.data.substr(0, 1024), FrameEnd::CrcW);
    } else if (type == ZACK && acks.size() <= 2) {
      // The first ZACK: the same frame again; the second: the rest of the file.
      if (acks.size() == 1) {
        rig.partner.bin(ZDATA, 0);
        rig.partner.subpacket(f.data.substr(0, 1024), FrameEnd::CrcW);
      } else {
        rig.partner.stream(f.data, 1024);
      }
    } else {
      script(type, h);
    }
  };
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.received("again"), f.data);
  ASSERT_GE(acks.size(), 2u);
  EXPECT_EQ(acks[1].first, 1024u);
  EXPECT_EQ(acks[1].second, acks[0].second);  // no wait
  EXPECT_EQ(rig.count(ZRPOS), 1);
}

TEST(ReceiverBatch, ErrorsBeyondTheRetryCountFailTheReceive) {
  ReceiverRig rig;
  rig.partner.beforeData = [&](uint32_t) { rig.partner.damaging.damageNextWrites = 1000; };
  rig.partner.behaveAsSender({OfferedFile{"never", letters(3000), "auto"}});
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
  // Twenty retries after the first error, then the cancel sequence; the result says why.
  EXPECT_EQ(rig.count(ZRPOS), 21);
  EXPECT_GE(rig.count(ZCAN), 1);
  EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::LineErrors);
  EXPECT_EQ(rig.result().failure.position, 0);
  EXPECT_TRUE(rig.frontEnd.boxes().empty());  // the engine shows nothing itself
  EXPECT_FALSE(rig.present("never"));
}

TEST(ReceiverBatch, EarlyZeofIsIgnored) {
  ReceiverRig rig;
  std::string data = letters(3000);
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
    if (type == ZRINIT && rig.count(ZRINIT) == 1)
      rig.partner.offer(OfferedFile{"early", data, "auto"});
    if (type == ZRPOS) {
      // Half the data, a ZEOF that is ahead of it, then the rest.
      rig.partner.bin(ZDATA, 0);
      rig.partner.subpacket(data.substr(0, 1024), FrameEnd::CrcG);
      rig.partner.subpacket(data.substr(1024, 1024), FrameEnd::CrcE);
      rig.partner.bin(ZEOF, 3000);
      rig.partner.bin(ZDATA, 2048);
      rig.partner.subpacket(data.substr(2048), FrameEnd::CrcE);
      rig.partner.bin(ZEOF, 3000);
    }
    if (type == ZRINIT && rig.count(ZRINIT) == 2) rig.partner.hex(ZFIN);
    if (type == ZFIN) rig.pport->write(reinterpret_cast<const uint8_t*>("OO"), 2);
    (void)h;
  };
  rig.partner.hex(ZRQINIT);
  rig.partner.deliver();
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.received("early"), data);
  EXPECT_EQ(rig.count(ZRPOS), 1);  // the data came at once: nothing was asked again
}

// The sender's "OO" after our ZFIN: a lost one (sz flushes it off a pseudo-terminal as
// it leaves) ends the session soon after, and a late one on a slow line is still read.
TEST(ReceiverBatch, FinishWaitsForTheSendersOOOnlyAsLongAsTheLineNeeds) {
  struct Case {
    uint32_t speed;
    int ooAfterMs;  // when the "OO" comes after our ZFIN; -1: never
    uint64_t endsBeforeMs;
  };
  for (const Case& c : {Case{115200, -1, 400}, Case{115200, 100, 400}, Case{300, 1500, 2500}}) {
    ReceiverRig rig;
    LineSettings line;
    line.speed = c.speed;
    rig.rport->setState(line);
    std::optional<uint64_t> finAt;
    bool ooSent = false;
    rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData&) {
      if (type == ZRINIT && rig.count(ZRINIT) == 1) rig.partner.hex(ZFIN);
      if (type == ZFIN && !finAt) finAt = rig.rclock.nowMs();
    };
    auto pump = rig.rclock.onWait;
    rig.rclock.onWait = [&](uint64_t now) {
      if (finAt && c.ooAfterMs >= 0 && !ooSent && now >= *finAt + uint64_t(c.ooAfterMs)) {
        rig.pport->write(reinterpret_cast<const uint8_t*>("OO"), 2);
        ooSent = true;
      }
      pump(now);
    };
    rig.partner.hex(ZRQINIT);
    rig.partner.deliver();
    rig.run();
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success) << c.speed << " " << c.ooAfterMs;
    ASSERT_TRUE(finAt.has_value());
    EXPECT_EQ(rig.count(ZFIN), 1) << c.speed << " " << c.ooAfterMs;
    EXPECT_EQ(ooSent, c.ooAfterMs >= 0) << "the receiver left before the OO came";
    EXPECT_LT(rig.rclock.nowMs() - *finAt, c.endsBeforeMs) << c.speed << " " << c.ooAfterMs;
  }
}

// After our ZFIN only the sender's own ZFIN again (it missed ours) earns another: any
// other bytes are its side's terminal once it has left, and a ZFIN sent there would be
// typed at the partner's shell.
TEST(ReceiverBatch, ZfinIsRepeatedOnlyForTheSendersZfin) {
  struct Case {
    const char* what;
    std::string afterOurFirst;  // what the partner sends after our first ZFIN
    int expectedZfins;
  };
  const std::string hexFin =
      "**\x18"
      "B0800000000022d\r\n";
  for (const Case& c :
       {Case{"a shell's prompt", "bash-5.2$ ", 1}, Case{"the shell's echo of a ZFIN", "*Z", 1},
        Case{"the sender's ZFIN, then OO", hexFin, 2}, Case{"OO", "OO", 1}}) {
    ReceiverRig rig;
    int zfins = 0;
    rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData&) {
      if (type == ZRINIT && rig.count(ZRINIT) == 1) rig.partner.hex(ZFIN);
      if (type != ZFIN) return;
      const std::string answer = ++zfins == 1 ? c.afterOurFirst : std::string("OO");
      rig.pport->write(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    };
    rig.partner.hex(ZRQINIT);
    rig.partner.deliver();
    rig.run();
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success) << c.what;
    EXPECT_EQ(rig.count(ZFIN), c.expectedZfins) << c.what;
  }
}

TEST(ReceiverBatch, AcknowledgesZcrcqAndZcrcwWithThePosition) {
  ReceiverRig rig;
  std::string data = letters(2500);
  std::vector<uint32_t> acks;
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
    if (type == ZRINIT && rig.count(ZRINIT) == 1)
      rig.partner.offer(OfferedFile{"acked", data, "auto"});
    if (type == ZRPOS) {
      rig.partner.bin(ZDATA, 0);
      rig.partner.subpacket(data.substr(0, 1000), FrameEnd::CrcQ);
      rig.partner.subpacket(data.substr(1000, 1000), FrameEnd::CrcW);
      rig.partner.bin(ZDATA, 2000);
      rig.partner.subpacket(data.substr(2000), FrameEnd::CrcE);
      rig.partner.bin(ZEOF, 2500);
    }
    if (type == ZACK) acks.push_back(h.position());
    if (type == ZRINIT && rig.count(ZRINIT) == 2) rig.partner.hex(ZFIN);
    if (type == ZFIN) rig.pport->write(reinterpret_cast<const uint8_t*>("OO"), 2);
  };
  rig.partner.hex(ZRQINIT);
  rig.partner.deliver();
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.received("acked"), data);
  EXPECT_EQ(acks, (std::vector<uint32_t>{1000, 2000}));
}

TEST(ReceiverBatch, RefusedNameIsSkippedAndTheBatchGoesOn) {
  ReceiverRig rig;
  rig.partner.behaveAsSender(
      {OfferedFile{"..", "evil", "auto"}, OfferedFile{"../../good", "fine", "auto"}});
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.count(ZSKIP), 1);
  EXPECT_EQ(rig.result().filesNotDone(), 1);
  EXPECT_EQ(rig.received("good"), "fine");
  EXPECT_EQ(readFile(rig.dir.file("good")), "");  // nothing one level up
}

TEST(ReceiverBatch, SenderCancelInTheMiddleFailsTheReceive) {
  ReceiverRig rig;
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData&) {
    if (type == ZRINIT && rig.count(ZRINIT) == 1)
      rig.partner.offer(OfferedFile{"cut", letters(4000), "auto"});
    if (type == ZRPOS) {
      rig.partner.bin(ZDATA, 0);
      rig.partner.subpacket(letters(1024), FrameEnd::CrcG);
      rig.partner.engine.frame().SendCancelSequence();
    }
  };
  rig.partner.hex(ZRQINIT);
  rig.partner.deliver();
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
  EXPECT_FALSE(rig.present("cut"));
  EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::PartnerCancelled);
  EXPECT_EQ(rig.result().failure.position, 1024);
}

TEST(ReceiverBatch, UserCancelRunsTheAbortPath) {
  ReceiverRig rig;
  OfferedFile f{"stopped", letters(200000), "auto"};
  rig.partner.beforeData = [&](uint32_t) {
    // The user presses Cancel while the data is on its way.
    rig.receiver.session().requestCancel(TransferRole::Receiving);
  };
  rig.partner.behaveAsSender({f});
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Cancelled);
  EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::Cancelled);
  // Ten CAN (the partner reads them as two cancels) and ten backspaces.
  EXPECT_EQ(rig.count(ZCAN), 2);
  EXPECT_NE(rig.partner.noise.find(std::string(10, '\x08')), std::string::npos);
  EXPECT_FALSE(rig.present("stopped"));
  EXPECT_TRUE(rig.temporaryFiles().empty());  // nothing of it left behind
  // The line is back in its state from before the receive.
  ASSERT_FALSE(rig.rport->statesSet.empty());
  EXPECT_EQ(rig.rport->statesSet.back().speed, 115200u);
}

// The unnamed file the next file of a batch goes to is made while the sender reads our
// answer to the last one: however the receive ends, none is left open, and every file
// stored is whole.
TEST(ReceiverBatch, TheNextFilesUnnamedFileIsNeverLeftOpen) {
  const auto openDescriptors = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  for (const bool cancelInSecond : {false, true}) {
    SCOPED_TRACE(cancelInSecond ? "cancelled in the second file" : "the whole batch");
    ReceiverRig rig;
    const size_t before = openDescriptors();
    const OfferedFile a{"a.bin", binary(3000, 1), "auto"};
    const OfferedFile b{"b.bin", binary(200000, 2), "auto"};
    const OfferedFile c{"c.bin", binary(10, 3), "auto"};
    if (cancelInSecond) {
      rig.partner.beforeData = [&](uint32_t) {
        if (rig.count(ZRPOS) == 2) rig.receiver.session().requestCancel(TransferRole::Receiving);
      };
    }
    rig.partner.behaveAsSender({a, b, c});
    rig.run();
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(rig.received("a.bin"), a.data);
    EXPECT_TRUE(rig.temporaryFiles().empty());
    if (cancelInSecond) {
      EXPECT_EQ(rig.outcome(), TransferOutcome::Cancelled);
      EXPECT_FALSE(rig.present("b.bin"));
      EXPECT_FALSE(rig.present("c.bin"));
    } else {
      ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
      EXPECT_EQ(rig.received("b.bin"), b.data);
      EXPECT_EQ(rig.received("c.bin"), c.data);
    }
  }
}

TEST(ReceiverBatch, ZsinitAttentionIsSentWhenTheReceiverNeedsTheSenderToStop) {
  ReceiverRig rig;
  OfferedFile f{"attn", letters(3000), "auto"};
  int zrpos = 0;
  rig.partner.beforeData = [&](uint32_t) {
    if (zrpos++ == 0) rig.partner.damaging.damageNextWrites = 1;
  };
  rig.partner.engine.frame().SetEscapeAllControl(true);  // as the flag we send promises
  rig.partner.behaveAsSender({f});
  // Before the file: ZSINIT with an attention string and the escape flag.
  auto sender = rig.partner.onHeader;
  bool sentInit = false;
  std::vector<std::optional<FrameType>> answers;
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& h) {
    if (type == ZRINIT && !sentInit) {
      sentInit = true;
      rig.partner.bin(ZSINIT, 0, TESCCTL);
      rig.partner.subpacket(std::string("\x03!") + '\0', FrameEnd::CrcW);
      return;
    }
    if (type == ZACK || type == ZNAK) answers.push_back(type);
    if (type == ZACK && answers.size() == 1) {
      sender(ZRINIT, h);  // the file, as the ZRINIT before would have asked
      return;
    }
    sender(type, h);
  };
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.received("attn"), f.data);
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers[0], ZACK);
  EXPECT_EQ(rig.receiver.receiver().attention()[0], 0x03);
  EXPECT_EQ(rig.receiver.receiver().attention()[1], '!');
  EXPECT_TRUE(rig.receiver.frame().escapeAllControl());
  EXPECT_NE(rig.partner.noise.find("\x03!"), std::string::npos);
}

TEST(ReceiverBatch, CommandIsAnsweredButNeverRun) {
  ReceiverRig rig;
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData&) {
    if (type == ZRINIT && rig.count(ZRINIT) == 1) {
      rig.partner.bin(ZCOMMAND, 0, 0);
      rig.partner.subpacket("touch ran" + std::string(1, '\0'), FrameEnd::CrcW);
    }
    if (type == ZCOMPL && rig.count(ZCOMPL) == 1) rig.partner.hex(ZFIN);
    if (type == ZFIN) rig.pport->write(reinterpret_cast<const uint8_t*>("OO"), 2);
  };
  rig.partner.hex(ZRQINIT);
  rig.partner.deliver();
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.count(ZCOMPL), 1);
  EXPECT_EQ(rig.count(ZFIN), 1);
  EXPECT_FALSE(rig.present("ran"));
}

TEST(ReceiverBatch, FailedCloseDoesNotCarryZferrIntoTheNextReceive) {
  ReceiverRig rig;
  // Far more data than the sender announced: the file fails with ZFERR.
  rig.partner.behaveAsSender({OfferedFile{"taken", letters(100000), "3"}});
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Failed);
  EXPECT_EQ(rig.receiver.receiver().nextHeaderType(), ZFERR);
  EXPECT_FALSE(rig.result().failure.detail.empty());

  // The next receive opens with ZRINIT.
  drain(*rig.rport->output());
  rig.partner.seen.clear();
  rig.rclock.onWait = nullptr;
  rig.receiverSide.receive();
  std::string line = drain(*rig.rport->output());
  EXPECT_EQ(line.substr(0, 7),
            "**\x18"
            "B01"
            "0");
  EXPECT_EQ(line.find("**\x18"
                      "B0c"),
            std::string::npos);
}

TEST(ReceiverLog, NoReceiveWithoutItsLogAndTheReasonIsKept) {
  ReceiverRig rig;
  writeFile(rig.dir.file("blocker"), "a file where the log's folder should be");
  rig.receiverSide.logPath = rig.dir.file("blocker/rzlog.txt");
  rig.partner.behaveAsSender({OfferedFile{"x", "data", "auto"}});
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
  EXPECT_NE(rig.result().failure.detail.find("receive log"), std::string::npos);
  EXPECT_EQ(rig.rport->output()->size(), 0u);  // nothing went on the line
  EXPECT_FALSE(rig.present("x"));
}

TEST(ReceiverLog, LogIsCreatedAnewOutsideTheReceiveFolder) {
  ReceiverRig rig;
  writeFile(rig.dir.file("state/rzlog.txt"), "from last time");
  rig.partner.behaveAsSender({OfferedFile{"x", "data", "auto"}});
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(readFile(rig.dir.file("state/rzlog.txt")), "");
  EXPECT_FALSE(rig.present("rzlog.txt"));
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// A sender gone wrong: names of random bytes, headers at random places, noise. Whatever
// it does, the receive ends, and nothing lands outside the receive folder.
TEST(ReceiverNoise, RandomSenderNeverWritesOutsideTheFolder) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    ReceiverRig rig;
    std::mt19937 gen(seed);
    auto randomText = [&](size_t max, const std::string& alphabet) {
      std::string s(gen() % (max + 1), ' ');
      for (auto& c : s) c = alphabet.empty() ? char(gen()) : alphabet[gen() % alphabet.size()];
      return s;
    };
    int turns = 0;
    rig.partner.onHeader = [&](std::optional<FrameType>, const HeaderData&) {
      if (++turns > 30) return;  // then silence: the receiver gives up on its own
      switch (gen() % 6) {
        case 0: {
          OfferedFile f;
          f.name = randomText(40, "./\\..ab\x01\xff");
          f.info = randomText(30, "0123456789 -+x\x00");
          f.conversion = uint8_t(gen() % 4);
          rig.partner.offer(f);
          break;
        }
        case 1: {
          std::string data = randomText(3000, "");
          rig.partner.stream(data, uint32_t(gen() % (data.size() + 1)), gen() % 2);
          break;
        }
        case 2: {
          std::string noise = randomText(200, "");
          rig.pport->write(reinterpret_cast<const uint8_t*>(noise.data()), int(noise.size()));
          break;
        }
        case 3:
          rig.partner.bin(static_cast<FrameType>(gen() % 20), gen(), uint8_t(gen()),
                          uint8_t(gen()));
          break;
        case 4:
          rig.partner.subpacket(randomText(1100, ""), static_cast<FrameEnd>(zm::ZCRCE + gen() % 4));
          break;
        default: rig.partner.hex(zm::ZFIN); break;
      }
    };
    rig.partner.hex(zm::ZRQINIT);
    rig.partner.deliver();
    rig.run();
    EXPECT_NE(rig.outcome(), TransferOutcome::Cancelled) << seed;  // the receive ran to its own end
    std::error_code error;
    for (const FolderItem& e : rig.fs.listFolder(rig.fs.root(), error))
      EXPECT_TRUE(e.name == "in" || e.name == "state") << seed << " " << e.name;
    for (const FolderItem& e : rig.fs.listFolder(rig.dir.file("in"), error))
      EXPECT_NE(e.status.kind, EntryKind::Folder) << seed << " " << e.name;
  }
}

}  // namespace
}  // namespace kestrel::test
