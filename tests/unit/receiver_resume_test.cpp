// The receiver's resume: the partial file and its record, the CRC question to the
// sender, and every way a partial is not taken up (the file then starts from 0).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

#include "engine/crc.h"
#include "engine/receiver_resume.h"
#include "receiver_harness.h"

namespace kestrel::test {
namespace {

using namespace zm;

uint32_t crcOf(const std::string& s, size_t n) {
  return crc::Crc32(reinterpret_cast<const uint8_t*>(s.data()), std::min(n, s.size()));
}

// A status line shown (with or without the marker that tells repeated lines apart).
bool shown(const RecordingDisplay& display, const std::string& text) {
  for (const std::string& m : display.messages)
    if (m == text || m == text + " _") return true;
  return false;
}

TEST(PartialRecord, RoundTripsAnyNameAndRefusesAnythingElse) {
  const PartialRecord record{std::string("a\nb\xff c.bin", 10), 4000000000ull, 1700000000u};
  EXPECT_EQ(DecodePartialRecord(EncodePartialRecord(record)), record);

  const std::string good = EncodePartialRecord({"x", 5, 7});
  const std::string bad[] = {
      "",
      "Kestrelink partial 2\nlength 5\nmtime 7\nname 78\n",  // another format
      good.substr(0, good.size() - 1),                       // cut short
      good + "extra\n",
      "Kestrelink partial 1\nlength -5\nmtime 7\nname 78\n",
      "Kestrelink partial 1\nlength 5\nmtime 4294967296\nname 78\n",
      "Kestrelink partial 1\nlength 5\nmtime 7\nname 7\n",
      "Kestrelink partial 1\nlength 5\nmtime 7\nname zz\n",
      "Kestrelink partial 1\nmtime 7\nlength 5\nname 78\n",
  };
  for (const std::string& text : bad) EXPECT_FALSE(DecodePartialRecord(text).has_value()) << text;
}

class ResumeRig : public ReceiverRig {
 public:
  explicit ResumeRig(const std::string& data) : data_(data) {
    receiver.options().resumeInterrupted = 1;
    file.name = "f.bin";
    file.data = data;
    file.info = "auto";
  }
  // Partial and record as a killed receive would have left them.
  void leave(std::optional<std::string> partial, std::optional<std::string> record) {
    if (partial) writeFile(dir.file("in/f.bin.part"), *partial);
    if (record) writeFile(dir.file("in/f.bin.part.info"), *record);
  }
  std::string goodRecord(int64_t lengthDelta = 0, uint32_t timeDelta = 0) const {
    return EncodePartialRecord(
        {"f.bin", uint64_t(int64_t(data_.size()) + lengthDelta), file.mtime + timeDelta});
  }
  // Runs a receive from a sender that answers ZCRC (or not).
  void receive(bool answersCrc) {
    partner.behaveAsSender({file});
    auto sender = partner.onHeader;
    partner.onHeader = [this, sender, answersCrc](std::optional<FrameType> type,
                                                  const HeaderData& d) {
      if (type == ZCRC) {
        if (answersCrc)
          partner.bin(ZCRC, crcOf(data_, d.position() == 0 ? data_.size() : d.position()));
        return;
      }
      sender(type, d);
    };
    run();
  }
  // Where the sender was asked to start.
  uint32_t startedAt() const {
    for (size_t i = 0; i < partner.seen.size(); ++i)
      if (partner.seen[i] == ZRPOS) return partner.seenPositions[i];
    return UINT32_MAX;
  }

  OfferedFile file;

 private:
  std::string data_;
};

TEST(ReceiverResume, PartialIsTakenUpOnlyWhenRecordAndCrcAgree) {
  const std::string data = binary(50000, 3);
  std::string altered = data.substr(0, 20000);
  altered[10000] ^= 0x40;
  struct Case {
    const char* what;
    std::optional<std::string> partial;
    int record;  // 0 good, 1 other time, 2 other length, 3 damaged, 4 none
    bool answersCrc;
    bool asked;
    uint32_t from;
    bool partLeft = false;  // not ours to use or remove
  };
  const Case cases[] = {
      {"matching partial", data.substr(0, 20000), 0, true, true, 20000},
      {"complete but never named", data, 0, true, true, 50000},
      {"one byte changed", altered, 0, true, true, 0},
      {"no CRC answer", data.substr(0, 20000), 0, false, true, 0},
      {"sender's file has another time", data.substr(0, 20000), 1, true, false, 0},
      {"sender's file has another length", data.substr(0, 20000), 2, true, false, 0},
      {"partial larger than announced", data + "x", 0, true, false, 0},
      {"damaged record", data.substr(0, 20000), 3, true, false, 0, true},
      {"no record", data.substr(0, 20000), 4, true, false, 0, true},
      {"empty partial, no record", std::string(), 4, true, false, 0},
      {"no partial", std::nullopt, 0, true, false, 0},
      {"empty partial", std::string(), 0, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResumeRig rig(data);
    const std::string record = c.record == 0   ? rig.goodRecord()
                               : c.record == 1 ? rig.goodRecord(0, 1)
                               : c.record == 2 ? rig.goodRecord(1)
                                               : "Kestrelink partial 1\nlength 50";
    rig.leave(c.partial, c.record == 4 ? std::nullopt : std::optional<std::string>(record));
    rig.receive(c.answersCrc);
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.count(ZCRC) > 0, c.asked);
    EXPECT_EQ(rig.startedAt(), c.from);
    EXPECT_TRUE(rig.received("f.bin") == data);
    if (c.partLeft) {
      EXPECT_TRUE(rig.received("f.bin.part") == *c.partial);
    } else {
      EXPECT_FALSE(rig.present("f.bin.part"));
      EXPECT_FALSE(rig.present("f.bin.part.info"));
    }
    EXPECT_EQ(shown(rig.display, "Resuming at " + std::to_string(c.from) + " bytes"), c.from > 0);
  }
}

// Resume off, or a file whose bytes on disk are not the sender's (text): the designed
// temporary file, no question, and a partial left from earlier is not touched.
TEST(ReceiverResume, DoesNotApplyWithResumeOffOrToText) {
  const std::string data = letters(5000, 2);
  struct Case {
    const char* what;
    bool resumeOn;
    uint8_t conversion;
  };
  for (const Case& c : {Case{"resume off", false, ZCBIN}, Case{"text", true, ZCNL}}) {
    SCOPED_TRACE(c.what);
    ResumeRig rig(data);
    rig.receiver.options().resumeInterrupted = c.resumeOn;
    rig.file.conversion = c.conversion;
    rig.leave(data.substr(0, 2000), rig.goodRecord());
    rig.receive(true);
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.count(ZCRC), 0);
    EXPECT_EQ(rig.startedAt(), 0u);
    EXPECT_TRUE(rig.present("f.bin"));
    EXPECT_EQ(rig.received("f.bin.part"), data.substr(0, 2000));
    EXPECT_EQ(rig.received("f.bin.part.info"), rig.goodRecord());
  }
}

TEST(ReceiverResume, InterruptedFileIsKeptAsPartialWithItsRecordNeverUnderItsName) {
  const std::string data = binary(40000, 5);
  ResumeRig rig(data);
  rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData&) {
    if (type == ZRINIT) rig.partner.offer(rig.file);
    if (type == ZRPOS) {
      rig.partner.stream(data.substr(0, 30000), 0, false);
      rig.partner.engine.frame().SendCancelSequence();
    }
  };
  rig.partner.hex(ZRQINIT);
  rig.partner.deliver();
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
  EXPECT_FALSE(rig.present("f.bin"));
  EXPECT_FALSE(rig.present("KESTRL_TEMP.TMP"));
  EXPECT_TRUE(rig.received("f.bin.part") == data.substr(0, 30000));
  EXPECT_EQ(DecodePartialRecord(rig.received("f.bin.part.info")),
            (PartialRecord{"f.bin", data.size(), rig.file.mtime}));
}

// A second receive of the same name into the same folder (another sender, another
// program) while the first is writing its partial: refused, the partial untouched.
TEST(ReceiverResume, PartialInUseByAnotherReceiveIsRefused) {
  const std::string data = binary(8000, 6);
  ResumeRig rig(data);
  rig.leave(data.substr(0, 3000), rig.goodRecord());
  int holder = ::open(rig.dir.file("in/f.bin.part").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  rig.receive(true);
  ::close(holder);
  EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.count(ZSKIP), 1);
  EXPECT_EQ(rig.result().filesNotDone(), 1);
  EXPECT_FALSE(rig.present("f.bin"));
  EXPECT_EQ(rig.received("f.bin.part"), data.substr(0, 3000));
  EXPECT_TRUE(shown(rig.display, "f.bin is being received by another transfer"));
}

}  // namespace
}  // namespace kestrel::test
