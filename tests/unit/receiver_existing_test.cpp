// A received file whose name is taken: the sender's management request, the user's rule
// (or answer to the question) and the file that is there decide; the careful one wins;
// what ends on disk and what is reported. Also the free names beside a taken one, and a
// sender that repeats its offer while the question is open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <optional>

#include "engine/crc.h"
#include "engine/existing_file_policy.h"
#include "receiver_harness.h"

namespace kestrel::test {
namespace {

using namespace zm;

constexpr uint32_t kHereTime = 1700000000;
const std::string kOld = "old contents";

TEST(ExistingFilePolicy, SenderRequestAgainstTheFileHere) {
  using FM = FileManagement;
  using C = ExistingChoice;
  const ExistingFacts here{12, kHereTime};
  struct Case {
    FM request;
    IncomingFacts incoming;
    C choice;
    bool compareCrc;
  } cases[] = {
      {FM::None, {5, kHereTime - 9}, C::Replace, false},  // no wish: the user's rule decides
      {FM::Replace, {5, kHereTime - 9}, C::Replace, false},
      {FM::Append, {5, 0}, C::Replace, false},
      {FM::Protect, {50, kHereTime + 9}, C::Skip, false},
      {FM::Rename, {5, 0}, C::KeepBoth, false},
      {FM::Newer, {5, kHereTime + 1}, C::Replace, false},
      {FM::Newer, {50, kHereTime}, C::Skip, false},  // as new is not newer
      {FM::Newer, {50, 0}, C::Skip, false},          // no time: not shown to be newer
      {FM::NewerOrLonger, {5, kHereTime + 1}, C::Replace, false},
      {FM::NewerOrLonger, {13, kHereTime - 1}, C::Replace, false},
      {FM::NewerOrLonger, {12, kHereTime - 1}, C::Skip, false},
      {FM::NewerOrLonger, {-1, 0}, C::Skip, false},
      {FM::Different, {12, kHereTime}, C::Replace, true},  // only the CRCs can tell
      {FM::Different, {13, kHereTime}, C::Replace, false},
      {FM::Different, {-1, 0}, C::Replace, false},  // cannot be compared: may differ
      {FM::Crc, {12, 0}, C::Replace, true},
      {FM::Crc, {13, 0}, C::Replace, false},
      {FM::Crc, {-1, 0}, C::Replace, false},
      {FileManagement(20), {5, 0}, C::Replace, false},  // unknown here: no wish
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "request " << int(c.request) << ", length "
                                      << c.incoming.length << ", time " << c.incoming.time);
    const SenderWish wish = SenderWishFor(c.request, here, c.incoming);
    EXPECT_EQ(wish.choice, c.choice);
    EXPECT_EQ(wish.compareCrc, c.compareCrc);
    // A wish that keeps the file says why.
    EXPECT_EQ(wish.why.empty(), wish.choice == C::Replace);
  }
}

TEST(ExistingFilePolicy, NumberedNames) {
  struct Case {
    std::string name;
    int n;
    size_t max;
    std::string expected;
  } cases[] = {
      {"report.txt", 1, 255, "report (1).txt"},
      {"report.txt", 12, 255, "report (12).txt"},
      {"README", 2, 255, "README (2)"},
      {".bashrc", 1, 255, ".bashrc (1)"},
      {"backup.tar.gz", 1, 255, "backup (1).tar.gz"},
      {".tar.gz", 1, 255, ".tar (1).gz"},
      {"a.b.c", 1, 255, "a.b (1).c"},
      {"abcdefghij.txt", 3, 12, "abcd (3).txt"},
      // A cut never splits a character: "é" is two bytes.
      {"\xc3\xa9\xc3\xa9\xc3\xa9.txt", 1, 12, "\xc3\xa9\xc3\xa9 (1).txt"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9.txt", 1, 11, "\xc3\xa9 (1).txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NumberedName(c.name, c.n, c.max), c.expected) << c.name << " " << c.n;
}

// A receiver whose folder may hold "f.txt" (kOld, written at kHereTime), receiving
// "f.txt" and then "next.bin" from a sender that knows ZCRC.
class TakenNameRig : public ReceiverRig {
 public:
  void putFileHere() {
    writeFile(dir.file("in/f.txt"), kOld);
    const timeval times[2] = {{kHereTime, 0}, {kHereTime, 0}};
    ::utimes(dir.file("in/f.txt").c_str(), times);
  }
  void receive(const OfferedFile& f) {
    partner.behaveAsSender({f, OfferedFile{"next.bin", "after", "auto"}});
    auto sender = partner.onHeader;
    partner.onHeader = [this, sender, data = f.data](std::optional<FrameType> type,
                                                     const HeaderData& d) {
      if (type == ZCRC) {
        const size_t n = std::min<size_t>(d.position(), data.size());
        partner.bin(ZCRC, crc::Crc32(reinterpret_cast<const uint8_t*>(data.data()), n));
        return;
      }
      sender(type, d);
    };
    run();
  }
  std::string log() const { return readFile(dir.file("state/rzlog.txt")); }
  std::string contents(const std::string& name) const {
    return present(name) ? received(name) : std::string("<none>");
  }
};

TEST(TakenName, SenderRequestUserRuleAndAnswer) {
  using R = ExistingFileRule;
  using A = ExistingFileAnswer;
  using Act = ExistingFileAction;
  const std::string none = "<none>", fresh = "new data", more = " and more";
  struct Case {
    const char* what;
    uint8_t zf1;                 // the sender's request
    bool here;                   // f.txt is in the folder
    int age;                     // of the incoming file against the one here, seconds
    std::string incoming;        // its data
    R rule;                      // the user's
    std::optional<A> answer;     // Ask: the answer; none: the observer's default
    std::string atName, beside;  // f.txt and "f (1).txt" afterwards
    Act action;                  // reported (Skipped: the file was left out)
    bool asked;
  } cases[] = {
      // clang-format off
      {"no request, replace", 0, true, 0, fresh, R::Replace, {}, fresh, none, Act::Replaced, false},
      {"no request, keep both", 0, true, 0, fresh, R::KeepBoth, {}, kOld, fresh, Act::KeptBoth, false},
      {"no request, skip", 0, true, 0, fresh, R::Skip, {}, kOld, none, Act::Skipped, false},
      {"nothing here, skip", 0, false, 0, fresh, R::Skip, {}, fresh, none, Act::None, false},
      {"protect, replace", ZMPROT, true, 0, fresh, R::Replace, {}, kOld, none, Act::Skipped, false},
      {"protect, keep both", ZMPROT, true, 0, fresh, R::KeepBoth, {}, kOld, none, Act::Skipped, false},
      {"protect, ask: not asked", ZMPROT, true, 0, fresh, R::Ask, A::Replace, kOld, none, Act::Skipped, false},
      {"protect, nothing here", ZMPROT, false, 0, fresh, R::Replace, {}, fresh, none, Act::None, false},
      {"clobber, replace", ZMCLOB, true, -50, fresh, R::Replace, {}, fresh, none, Act::Replaced, false},
      {"clobber, skip", ZMCLOB, true, 0, fresh, R::Skip, {}, kOld, none, Act::Skipped, false},
      {"clobber, keep both", ZMCLOB, true, 0, fresh, R::KeepBoth, {}, kOld, fresh, Act::KeptBoth, false},
      {"clobber, ask: keep both", ZMCLOB, true, 0, fresh, R::Ask, A::KeepBoth, kOld, fresh, Act::KeptBoth, true},
      {"newer, older incoming", ZMNEW, true, -100, fresh, R::Replace, {}, kOld, none, Act::Skipped, false},
      {"newer, newer incoming", ZMNEW, true, 100, fresh, R::Replace, {}, fresh, none, Act::Replaced, false},
      {"newer, newer incoming, skip", ZMNEW, true, 100, fresh, R::Skip, {}, kOld, none, Act::Skipped, false},
      {"newer, older, ask: not asked", ZMNEW, true, -100, fresh, R::Ask, A::Replace, kOld, none, Act::Skipped, false},
      {"newer or longer, older but longer", ZMNEWL, true, -100, kOld + more, R::Replace, {}, kOld + more, none, Act::Replaced, false},
      {"newer or longer, older, shorter", ZMNEWL, true, -100, "new", R::Replace, {}, kOld, none, Act::Skipped, false},
      {"different, the same file", ZMDIFF, true, 0, kOld, R::Replace, {}, kOld, none, Act::Skipped, false},
      {"different, same length", ZMDIFF, true, 0, "OLD CONTENTS", R::Replace, {}, "OLD CONTENTS", none, Act::Replaced, false},
      {"different, another length", ZMDIFF, true, 0, fresh, R::Replace, {}, fresh, none, Act::Replaced, false},
      {"crc, the same file", ZMCRC, true, 0, kOld, R::Replace, {}, kOld, none, Act::Skipped, false},
      {"crc, same length", ZMCRC, true, 0, "OLD CONTENTS", R::Replace, {}, "OLD CONTENTS", none, Act::Replaced, false},
      {"change name, replace", ZMCHNG, true, 0, fresh, R::Replace, {}, kOld, fresh, Act::KeptBoth, false},
      {"append, replace", ZMAPND, true, 0, more, R::Replace, {}, kOld + more, none, Act::Appended, false},
      {"append, keep both", ZMAPND, true, 0, more, R::KeepBoth, {}, kOld, kOld + more, Act::KeptBoth, false},
      {"append, skip", ZMAPND, true, 0, more, R::Skip, {}, kOld, none, Act::Skipped, false},
      {"only if here, none here", ZMSKNOLOC | ZMCLOB, false, 0, fresh, R::Replace, {}, none, none, Act::Skipped, false},
      {"only if here, one here", ZMSKNOLOC | ZMCLOB, true, 0, fresh, R::Replace, {}, fresh, none, Act::Replaced, false},
      {"ask: replace", 0, true, 0, fresh, R::Ask, A::Replace, fresh, none, Act::Replaced, true},
      {"ask: keep both", 0, true, 0, fresh, R::Ask, A::KeepBoth, kOld, fresh, Act::KeptBoth, true},
      {"ask: skip", 0, true, 0, fresh, R::Ask, A::Skip, kOld, none, Act::Skipped, true},
      {"ask: left unanswered", 0, true, 0, fresh, R::Ask, {}, kOld, none, Act::Skipped, true},
      {"ask, nothing here: not asked", 0, false, 0, fresh, R::Ask, A::Skip, fresh, none, Act::None, false},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakenNameRig rig;
    if (c.here) rig.putFileHere();
    rig.receiverSide.existingFiles = c.rule;
    if (c.answer) rig.display.onAsk = [a = *c.answer](const ExistingFileQuestion&) { return a; };
    OfferedFile f{"f.txt", c.incoming, "auto"};
    f.mtime = uint32_t(int64_t(kHereTime) + c.age);
    f.management = c.zf1;
    rig.receive(f);

    // The batch goes on whatever became of the file.
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success)
        << ::testing::PrintToString(rig.display.messages);
    EXPECT_EQ(rig.received("next.bin"), "after");
    EXPECT_EQ(rig.contents("f.txt"), c.atName);
    EXPECT_EQ(rig.contents("f (1).txt"), c.beside);
    EXPECT_FALSE(rig.present("f (2).txt"));
    EXPECT_TRUE(rig.temporaryFiles().empty());
    const FileOutcome outcome =
        c.action == Act::Skipped ? FileOutcome::Skipped : FileOutcome::Stored;
    EXPECT_EQ(rig.count(ZSKIP), outcome == FileOutcome::Skipped ? 1 : 0);

    ASSERT_EQ(rig.display.questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      const ExistingFileQuestion& q = rig.display.questions[0];
      EXPECT_EQ(q.name, "f.txt");
      EXPECT_EQ(q.existingSize, int64_t(kOld.size()));
      EXPECT_EQ(q.existingTime, int64_t(kHereTime));
      EXPECT_EQ(q.incomingSize, int64_t(c.incoming.size()));
    }

    // Said in the file's report, on the status line and in the receive log.
    ASSERT_EQ(rig.result().files.size(), 2u);
    const FileReport& r = rig.result().files[0];
    EXPECT_EQ(r.outcome, outcome);
    EXPECT_EQ(r.existing, c.action);
    EXPECT_EQ(r.reason.empty(), c.action == Act::None) << r.reason;
    if (outcome == FileOutcome::Stored) {
      EXPECT_EQ(r.bytes,
                int64_t(rig.contents(c.action == Act::KeptBoth ? "f (1).txt" : "f.txt").size()));
      EXPECT_EQ(r.path.filename(), c.action == Act::KeptBoth ? "f (1).txt" : "f.txt");
    }
    const char* said = c.action == Act::Replaced   ? "Replaced f.txt"
                       : c.action == Act::Appended ? "Appended to f.txt"
                       : c.action == Act::KeptBoth ? "Kept both: f.txt stored as f (1).txt"
                       : c.action == Act::Skipped  ? "Skipped, "
                                                   : nullptr;
    if (said) {
      bool shown = false;
      for (const std::string& m : rig.display.messages)
        shown = shown || m.find(said) != std::string::npos;
      EXPECT_TRUE(shown) << said << "\n" << ::testing::PrintToString(rig.display.messages);
      const std::string logged = c.action == Act::Skipped ? "Skipped f.txt: " : said;
      EXPECT_NE(rig.log().find(logged), std::string::npos) << rig.log();
    }
  }
}

// Keep both takes the first name that is free, and never goes through a link or over
// anything that has a name already.
TEST(TakenName, KeepBothTakesTheFirstFreeNameAndNeverReplaces) {
  TakenNameRig rig;
  rig.putFileHere();
  writeFile(rig.dir.file("in/f (1).txt"), "first copy");
  writeFile(rig.dir.file("outside"), "precious");
  ASSERT_EQ(::symlink(rig.dir.file("outside").c_str(), rig.dir.file("in/f (2).txt").c_str()), 0);
  ::mkdir(rig.dir.file("in/f (3).txt").c_str(), 0755);
  rig.receiverSide.existingFiles = ExistingFileRule::KeepBoth;
  rig.receive(OfferedFile{"f.txt", "new data", "auto"});
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  EXPECT_EQ(rig.received("f.txt"), kOld);
  EXPECT_EQ(rig.received("f (1).txt"), "first copy");
  EXPECT_EQ(readFile(rig.dir.file("outside")), "precious");
  EXPECT_EQ(rig.received("f (4).txt"), "new data");
  EXPECT_EQ(rig.result().files[0].path, rig.dir.file("in/f (4).txt"));
}

// A text file converted from the partner's code goes beside a taken name too: converted
// into a name made free for it, or, when it does not convert, as it came.
TEST(TakenName, ConvertedTextGoesBesideToo) {
  struct Case {
    std::string data, stored;
  } cases[] = {{"\xA4\xA2", "\xE3\x81\x82"}, {"\xA4", "\xA4"}};
  for (const Case& c : cases) {
    TakenNameRig rig;
    rig.putFileHere();
    rig.receiver.options().convertContents = 1;
    rig.receiver.options().partnerText = TextCode::EucJp;
    rig.receiverSide.existingFiles = ExistingFileRule::KeepBoth;
    OfferedFile f{"f.txt", c.data, "auto"};
    f.conversion = ZCNL;
    rig.receive(f);
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_EQ(rig.received("f.txt"), kOld);
    EXPECT_EQ(rig.received("f (1).txt"), c.stored);
    EXPECT_FALSE(rig.present("f (2).txt"));
    EXPECT_TRUE(rig.temporaryFiles().empty());
    EXPECT_EQ(rig.result().files[0].existing, ExistingFileAction::KeptBoth);
    EXPECT_EQ(rig.result().files[0].bytes, int64_t(c.stored.size()));
  }
}

// While the question is open the sender offers the file again, and again after our
// answer has gone: the same file, asked about once, reported once, no error.
TEST(TakenName, SenderRepeatingItsOfferWhileTheQuestionIsOpen) {
  for (ExistingFileAnswer answer : {ExistingFileAnswer::Replace, ExistingFileAnswer::Skip}) {
    SCOPED_TRACE(answer == ExistingFileAnswer::Replace ? "replace" : "skip");
    TakenNameRig rig;
    rig.putFileHere();
    rig.receiverSide.existingFiles = ExistingFileRule::Ask;
    const OfferedFile f{"f.txt", letters(3000), "auto"};
    rig.display.onAsk = [&](const ExistingFileQuestion&) {
      // The sender's timeouts run out while the user thinks.
      rig.partner.offer(f);
      rig.partner.offer(f);
      rig.partner.deliver();
      return answer;
    };
    rig.partner.behaveAsSender({f, OfferedFile{"next.bin", "after", "auto"}});
    auto sender = rig.partner.onHeader;
    bool repeated = false;
    rig.partner.onHeader = [&](std::optional<FrameType> type, const HeaderData& d) {
      // One more offer crossing our answer on the line: this sender takes the answer
      // to its repeat.
      if (!repeated && (type == ZRPOS || type == ZSKIP)) {
        repeated = true;
        rig.partner.offer(f);
        return;
      }
      sender(type, d);
    };
    rig.run();
    ASSERT_EQ(rig.outcome(), TransferOutcome::Success)
        << ::testing::PrintToString(rig.display.messages);
    EXPECT_TRUE(repeated);
    EXPECT_EQ(rig.display.questions.size(), 1u);
    ASSERT_EQ(rig.result().files.size(), 2u);
    EXPECT_EQ(rig.display.starts.size(), 2u);
    EXPECT_EQ(rig.received("f.txt"), answer == ExistingFileAnswer::Replace ? f.data : kOld);
    EXPECT_EQ(rig.received("next.bin"), "after");
  }
}

}  // namespace
}  // namespace kestrel::test
