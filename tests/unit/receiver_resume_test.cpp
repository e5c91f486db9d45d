// The receiver's resume: the partial file and its record, the CRC question to the
// sender, and every way a partial is not taken up (the file then starts from 0).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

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
      // A record of another file: the partial is that file's, not this one's.
      {"sender's file has another time", data.substr(0, 20000), 1, true, false, 0, true},
      {"sender's file has another length", data.substr(0, 20000), 2, true, false, 0, true},
      {"partial larger than announced", data + "x", 0, true, false, 0},
      {"damaged record", data.substr(0, 20000), 3, true, false, 0, true},
      {"no record", data.substr(0, 20000), 4, true, false, 0, true},
      {"empty partial, no record", std::string(), 4, true, false, 0, true},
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
      if (c.record != 4) {
        EXPECT_EQ(rig.received("f.bin.part.info"), record);
      }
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
  EXPECT_TRUE(rig.temporaryFiles().empty());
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

// What lies at a name, not following a link: 'f' a file, 'l' a link, 'd' a folder, 'p' a
// FIFO, '-' nothing; with its link count.
std::pair<char, nlink_t> kindAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {'-', 0};
  const char kind = S_ISLNK(st.st_mode)    ? 'l'
                    : S_ISDIR(st.st_mode)  ? 'd'
                    : S_ISFIFO(st.st_mode) ? 'p'
                                           : 'f';
  return {kind, st.st_nlink};
}

// A partial that is not a plain file of this user's alone is never opened for writing,
// with or without a record that matches: it stays as it is, the file outside the folder
// it may lead to is untouched, and the file arrives the usual way.
TEST(ReceiverResume, PartialThatIsNotAPlainFileOfOursAloneIsLeftAlone) {
  const std::string data = binary(30000, 8);
  struct Case {
    const char* what;
    std::function<void(ResumeRig&)> plant;
    char kind;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"a hard link to a file outside",
       [](ResumeRig& rig) {
         ASSERT_EQ(::link(rig.dir.file("outside").c_str(), rig.dir.file("in/f.bin.part").c_str()),
                   0);
       },
       'f'},
      {"a symbolic link to a file outside",
       [](ResumeRig& rig) {
         ASSERT_EQ(
             ::symlink(rig.dir.file("outside").c_str(), rig.dir.file("in/f.bin.part").c_str()), 0);
       },
       'l'},
      {"a FIFO",
       [](ResumeRig& rig) { ASSERT_EQ(::mkfifo(rig.dir.file("in/f.bin.part").c_str(), 0600), 0); },
       'p'},
      {"a folder",
       [](ResumeRig& rig) { ASSERT_EQ(::mkdir(rig.dir.file("in/f.bin.part").c_str(), 0700), 0); },
       'd'},
      {"another user's file",
       [&](ResumeRig& rig) {
         writeFile(rig.dir.file("in/f.bin.part"), data.substr(0, 1000));
         ASSERT_EQ(::chown(rig.dir.file("in/f.bin.part").c_str(), 65534, 65534), 0);
       },
       'f', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("not run without root (a file of another user's): %s\n", c.what);
      continue;
    }
    ResumeRig rig(data);
    writeFile(rig.dir.file("outside"), data.substr(0, 1000));
    c.plant(rig);
    rig.leave(std::nullopt, rig.goodRecord());
    const auto before = kindAt(rig.dir.file("in/f.bin.part"));
    rig.receive(true);
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.count(ZCRC), 0);
    EXPECT_TRUE(rig.received("f.bin") == data);
    EXPECT_TRUE(readFile(rig.dir.file("outside")) == data.substr(0, 1000));
    EXPECT_EQ(kindAt(rig.dir.file("in/f.bin.part")), before);
    EXPECT_EQ(before.first, c.kind);
    EXPECT_EQ(rig.received("f.bin.part.info"), rig.goodRecord());
    EXPECT_TRUE(rig.temporaryFiles().empty());
    EXPECT_TRUE(shown(rig.display, "f.bin.part is not a plain file of yours alone: left as it is"));
  }
}

// Our own partial, taken up, swapped for something else by the time the file is
// complete (while the sender is asked for its CRC, or once the data flows): the data
// went through our descriptor, never through the link, and the file fails without
// taking anything that is not ours to its name.
TEST(ReceiverResume, PartialSwappedDuringTheTransferIsNotFollowedNorNamed) {
  const std::string data = binary(40000, 9);
  struct Case {
    const char* what;
    bool atQuestion;  // else when the data starts
    bool hardLink;    // else a symbolic link
  };
  for (const Case& c : {Case{"symbolic link, at the CRC question", true, false},
                        Case{"hard link, at the CRC question", true, true},
                        Case{"symbolic link, when the data starts", false, false}}) {
    SCOPED_TRACE(c.what);
    ResumeRig rig(data);
    writeFile(rig.dir.file("outside"), "precious");
    rig.leave(data.substr(0, 10000), rig.goodRecord());
    const std::string part = rig.dir.file("in/f.bin.part");
    auto swap = [&] {
      ASSERT_EQ(::unlink(part.c_str()), 0);
      if (c.hardLink) ASSERT_EQ(::link(rig.dir.file("outside").c_str(), part.c_str()), 0);
      else ASSERT_EQ(::symlink(rig.dir.file("outside").c_str(), part.c_str()), 0);
    };
    rig.partner.behaveAsSender({rig.file});
    auto sender = rig.partner.onHeader;
    rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& d) {
      if (type == ZCRC) {
        if (c.atQuestion) swap();
        rig.partner.bin(ZCRC, crcOf(data, d.position()));
        return;
      }
      sender(type, d);
    };
    if (!c.atQuestion) rig.partner.beforeData = [&](uint32_t) { swap(); };
    rig.run();
    EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
    EXPECT_EQ(rig.startedAt(), 10000u);
    EXPECT_EQ(readFile(rig.dir.file("outside")), "precious");
    EXPECT_FALSE(rig.present("f.bin"));
    EXPECT_EQ(kindAt(part).first, c.hardLink ? 'f' : 'l');
    EXPECT_NE(rig.result().failure.detail.find("f.bin.part was replaced during the transfer"),
              std::string::npos)
        << rig.result().failure.detail;
  }
}

// Our own file names are refused when they come from a sender: a record could make a
// partial of the user's the start of the sender's file, and with resume on a partial
// could be taken up or replace one being kept.
TEST(ReceiverResume, NamesOfOurResumeFilesAreRefused) {
  struct Case {
    const char* name;
    bool resumeOn;
    bool stored;
  };
  const Case cases[] = {
      {"movie.part.info", false, false},
      {"movie.part.info", true, false},
      {"movie.part", true, false},
      {"movie.part", false, true},  // nothing of ours can be at stake
      {"movie.partial", true, true},
      {"movie.info", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.resumeOn ? ", resume on" : ", resume off"));
    ReceiverRig rig;
    rig.receiver.options().resumeInterrupted = c.resumeOn;
    rig.partner.behaveAsSender({OfferedFile{c.name, "contents", "auto"}});
    rig.run();
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.present(c.name), c.stored);
    EXPECT_EQ(rig.count(ZSKIP), c.stored ? 0 : 1);
    if (!c.stored) {
      ASSERT_EQ(rig.result().files.size(), 1u);
      EXPECT_EQ(rig.result().files[0].outcome, FileOutcome::Skipped);
      EXPECT_NE(rig.result().files[0].reason.find("this program's"), std::string::npos)
          << rig.result().files[0].reason;
    }
  }
}

// The attack the refusal stops: the user's own partial of "movie", a sender that sends
// a record for it and then "movie" as it announced there. The record is refused, and
// the partial (another file's by its real record) is neither used nor touched.
TEST(ReceiverResume, SenderCannotPlantARecordForTheUsersPartial) {
  const std::string users = binary(20000, 10);
  const std::string theirs = binary(30000, 11);
  ResumeRig rig(theirs);
  rig.file.name = "movie";
  const std::string usersRecord = EncodePartialRecord({"movie", 80000, 1600000000});
  writeFile(rig.dir.file("in/movie.part"), users);
  writeFile(rig.dir.file("in/movie.part.info"), usersRecord);
  OfferedFile record{"movie.part.info",
                     EncodePartialRecord({"movie", theirs.size(), rig.file.mtime}), "auto"};
  rig.partner.behaveAsSender({record, rig.file});
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.count(ZCRC), 0);
  EXPECT_TRUE(rig.received("movie") == theirs);
  EXPECT_TRUE(rig.received("movie.part") == users);
  EXPECT_EQ(rig.received("movie.part.info"), usersRecord);
}

// A sender that goes on to its next file instead of finishing this one (instead of
// answering the CRC question about a planted partial, or in the middle of the data):
// not one byte of the next file reaches this one. This file ends (its partial kept as
// it was, with resume on), and the next one arrives whole under its own name.
TEST(ReceiverResume, NextFileOfferedBeforeThisOneEndsNeverMixesIntoIt) {
  const std::string a = binary(20000, 12), b = binary(15000, 13);
  struct Case {
    const char* what;
    bool atQuestion;  // else in the middle of the data
    bool resumeOn;
  };
  for (const Case& c :
       {Case{"instead of the CRC answer", true, true}, Case{"in the data, resume on", false, true},
        Case{"in the data, resume off", false, false}}) {
    SCOPED_TRACE(c.what);
    ResumeRig rig(a);
    rig.receiver.options().resumeInterrupted = c.resumeOn;
    rig.file.name = "a.txt";
    OfferedFile next{"b.bin", b, "auto"};
    const std::string planted = a.substr(0, 8000);
    if (c.atQuestion) {
      writeFile(rig.dir.file("in/a.txt.part"), planted);
      writeFile(rig.dir.file("in/a.txt.part.info"),
                EncodePartialRecord({"a.txt", a.size(), rig.file.mtime}));
    }
    int stage = 0;
    rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& d) {
      ScriptedPartner& p = rig.partner;
      if (type == ZRINIT && stage == 0) {
        p.offer(rig.file);
        stage = 1;
      } else if (stage == 1 && (type == ZCRC || type == ZRPOS)) {
        if (type == ZRPOS) p.stream(a.substr(0, 3000), 0, false);
        p.offer(next);  // on to the next file
        stage = 2;
      } else if (stage == 2 && type == ZRPOS) {
        p.stream(b, d.position());
        stage = 3;
      } else if (stage == 3 && type == ZRINIT) {
        p.hex(ZFIN);
        stage = 4;
      } else if (type == ZFIN) {
        p.write("OO");
      }
    };
    rig.partner.hex(ZRQINIT);
    rig.partner.deliver();
    rig.run();
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.count(ZSKIP), 0);  // the next file is not refused
    EXPECT_FALSE(rig.present("a.txt"));
    EXPECT_TRUE(rig.received("b.bin") == b);
    ASSERT_EQ(rig.result().files.size(), 2u);
    EXPECT_EQ(rig.result().files[0].outcome, FileOutcome::Skipped);
    EXPECT_EQ(rig.result().files[0].reason, "the sender went on to another file");
    EXPECT_EQ(rig.result().files[1].outcome, FileOutcome::Stored);
    EXPECT_TRUE(rig.temporaryFiles().empty());
    // The partial as it was: planted, made of what arrived, or none.
    const std::string partial = c.atQuestion ? planted : c.resumeOn ? a.substr(0, 3000) : "";
    EXPECT_EQ(rig.present("a.txt.part"), c.atQuestion || c.resumeOn);
    EXPECT_TRUE(rig.received("a.txt.part") == partial);
  }
}

}  // namespace
}  // namespace kestrel::test
