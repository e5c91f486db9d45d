// What the receiver reports is what happened: a file the sender ended short of its
// announced size is incomplete, with the bytes that arrived; a session that started and
// then brought no file and no end is no success.
#include <gtest/gtest.h>

#include "receiver_harness.h"

namespace kestrel::test {
namespace {

using namespace zm;

TEST(ReceiverReport, FileEndingBeforeItsAnnouncedSizeIsIncomplete) {
  struct Case {
    const char* what;
    std::string info;  // "" for none
    std::string data;
    uint8_t conversion;
    FileOutcome outcome;
    int64_t bytes;
  } cases[] = {
      {"a billion announced, three sent", "1000000000 14537331620 100644", "abc", ZCBIN,
       FileOutcome::Incomplete, 3},
      {"one byte short", "5 14537331620 100644", "abcd", ZCBIN, FileOutcome::Incomplete, 4},
      {"as announced", "4 14537331620 100644", "abcd", ZCBIN, FileOutcome::Stored, 4},
      {"no length announced", "", "abcd", ZCBIN, FileOutcome::Stored, 4},
      // Text is stored with its own line ends: its length on disk says nothing of
      // what was sent.
      {"text", "100 14537331620 100644", "a\nb\n", ZCNL, FileOutcome::Stored, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    OfferedFile f{"f.bin", c.data, c.info};
    f.conversion = c.conversion;
    rig.partner.behaveAsSender({f, OfferedFile{"next.bin", "after", "auto"}});
    rig.run();
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.received("next.bin"), "after");  // the batch goes on
    ASSERT_EQ(rig.result().files.size(), 2u);
    const FileReport& r = rig.result().files[0];
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.path, rig.dir.file("in/f.bin"));
    // The bytes are those on disk.
    EXPECT_EQ(r.bytes, c.bytes >= 0 ? c.bytes : int64_t(rig.received("f.bin").size()));
    EXPECT_EQ(rig.result().filesNotDone(), c.outcome == FileOutcome::Incomplete ? 1 : 0);
    if (c.outcome == FileOutcome::Incomplete) {
      EXPECT_EQ(rig.received("f.bin"), c.data);  // kept as it came
      const std::string announced = c.info.substr(0, c.info.find(' '));
      EXPECT_NE(r.reason.find("ended at byte " + std::to_string(c.bytes) + " of the " + announced),
                std::string::npos)
          << r.reason;
      bool said = false;
      for (const std::string& m : rig.display.messages)
        said = said || m.find("f.bin ended at byte") != std::string::npos;
      EXPECT_TRUE(said) << ::testing::PrintToString(rig.display.messages);
    }
  }
}

// A session is a success when it ended properly (ZFIN), with or without files; a sender
// that started and then fell silent before any file is a failure that says so. Nobody
// at all on the line is the quiet "no sender" of an idle receive.
// The sender waits for our ZRPOS after its offer and for our ZRINIT after its ZEOF: the
// front end hears of a file only once that answer is on the line, so its lines are
// written while the sender takes its next turn. Nothing is lost or reordered on the way.
TEST(ReceiverReport, FileEventsComeOnceTheSenderHasTheAnswer) {
  ReceiverRig rig;
  rig.partner.behaveAsSender({OfferedFile{"a.bin", "first", "auto"},
                              OfferedFile{"b.bin", "second", "auto"},
                              OfferedFile{"c.bin", "third", "auto"}});
  auto count = [&rig](const std::string& header) {
    size_t n = 0;
    for (size_t at = rig.partner.transcript.find(header); at != std::string::npos;
         at = rig.partner.transcript.find(header, at + 1))
      ++n;
    return n;
  };
  const std::string zrpos =
                        "**\x18"
                        "B09",
                    zrinit =
                        "**\x18"
                        "B01";
  std::vector<std::string> events;
  rig.display.onFileEvent = [&](bool started) {
    events.push_back((started ? "start " : "end ") + std::to_string(count(zrpos)) + " " +
                     std::to_string(count(zrinit)));
  };
  rig.run();
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  // File k starts after the k-th ZRPOS; it ends after the ZRINIT that answers its ZEOF
  // (the first ZRINIT opened the session).
  EXPECT_EQ(events, (std::vector<std::string>{"start 1 1", "end 1 2", "start 2 2", "end 2 3",
                                              "start 3 3", "end 3 4"}));
  EXPECT_EQ(rig.display.fileNames, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
  EXPECT_EQ(rig.received("c.bin"), "third");
}

TEST(ReceiverReport, NoFileAndNoEndIsNoSuccess) {
  struct Case {
    const char* what;
    bool zrqinit;  // the sender starts
    bool ends;     // and ends its session at once (ZFIN), offering nothing
    TransferOutcome outcome;
    bool noSender;
  } cases[] = {
      {"ZRQINIT, then silence", true, false, TransferOutcome::Failed, false},
      {"ZRQINIT and ZFIN: an empty batch", true, true, TransferOutcome::Success, false},
      {"nobody", false, false, TransferOutcome::Success, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    if (c.ends) {
      rig.partner.behaveAsSender({});
    } else if (c.zrqinit) {
      rig.partner.engine.session().setRole(TransferRole::Sending);
      rig.partner.onHeader = [&rig, said = false](std::optional<FrameType> type,
                                                  const HeaderData&) mutable {
        if (type != ZRINIT || said) return;
        said = true;
        rig.partner.hex(ZRQINIT);
      };
    }
    rig.run();
    EXPECT_EQ(rig.outcome(), c.outcome);
    EXPECT_EQ(rig.result().noSender, c.noSender);
    EXPECT_TRUE(rig.result().files.empty());
    if (c.outcome == TransferOutcome::Failed) {
      EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::PartnerSilent);
      EXPECT_NE(rig.result().failure.detail.find("sent no file"), std::string::npos)
          << rig.result().failure.detail;
    }
  }
}

}  // namespace
}  // namespace kestrel::test
