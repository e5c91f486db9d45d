// A short file's data goes right behind its offer, without waiting for the receiver's
// ZRPOS; every other answer of the receiver leads back to the usual exchange, and no
// file is lost, sent twice or counted wrongly on the way.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sender_rig.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace zm;
using test::randomBytes;
using test::SenderRig;
using test::Subpacket;
using test::TakenFile;
using Reply = test::ScriptedPartner::Reply;

// Records, at each wait of the sender, how many of its headers the receiver had read:
// what the sender sent after an offer before it first waited shows whether it waited.
class WaitRecorder {
 public:
  explicit WaitRecorder(SenderRig& rig) : rig_(rig) {
    // The receiver reads only when the sender waits (not after each of its writes).
    rig.partner.pumpOnWrite = false;
    rig.partner.whileWaiting = [this] { waits_.push_back(rig_.partner.seen.size()); };
  }
  // The headers from offer number `offer` (0 = the first ZFILE) up to the sender's
  // first wait after it.
  std::vector<FrameType> sentBeforeWaiting(int offer) const {
    const auto& seen = rig_.partner.seen;
    size_t at = 0;
    for (int found = -1; at < seen.size(); ++at)
      if (seen[at] == ZFILE && ++found == offer) break;
    std::vector<FrameType> out;
    for (size_t w : waits_) {
      if (w <= at) continue;
      for (size_t i = at; i < w; ++i)
        if (seen[i]) out.push_back(*seen[i]);
      break;
    }
    return out;
  }

 private:
  SenderRig& rig_;
  std::vector<size_t> waits_;
};

// Two short files, "a" and "b", on the send list of a rig whose partner receives.
struct TwoShortFiles {
  TwoShortFiles(SenderRig& rig, size_t aSize, size_t bSize, unsigned seed)
      : a(randomBytes(aSize, seed)), b(randomBytes(bSize, seed + 1)) {
    rig.addFile("a", a);
    rig.addFile("b", b);
    rig.partner.behaveAsReceiver();
  }
  std::string a, b;
};

const std::vector<FrameType> kOfferWithData = {ZFILE, ZDATA, ZEOF};
const std::vector<FrameType> kOfferAlone = {ZFILE};

TEST(SenderOfferData, AShortFileFollowsItsOfferAndALongOneWaitsForTheReceiver) {
  SenderRig rig;
  const std::string shortFile = randomBytes(700, 1), empty, full = randomBytes(1024, 9),
                    longFile = randomBytes(3000, 2);
  rig.addFile("short.bin", shortFile);
  rig.addFile("empty", empty);
  rig.addFile("full.bin", full);  // exactly one subpacket
  rig.addFile("long.bin", longFile);
  rig.partner.behaveAsReceiver();
  WaitRecorder recorder(rig);
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");

  EXPECT_EQ(recorder.sentBeforeWaiting(0), kOfferWithData);
  EXPECT_EQ(recorder.sentBeforeWaiting(1), kOfferWithData);
  EXPECT_EQ(recorder.sentBeforeWaiting(2), kOfferWithData);
  EXPECT_EQ(recorder.sentBeforeWaiting(3), kOfferAlone);
  ASSERT_EQ(rig.partner.files.size(), 4u);
  EXPECT_EQ(rig.partner.files[0].data, shortFile);
  EXPECT_EQ(rig.partner.files[0].subpackets, (std::vector<Subpacket>{{700, FrameEnd::CrcE}}));
  EXPECT_EQ(rig.partner.files[1].subpackets, (std::vector<Subpacket>{{0, FrameEnd::CrcE}}));
  EXPECT_EQ(rig.partner.files[2].data, full);
  EXPECT_EQ(rig.partner.files[2].subpackets, (std::vector<Subpacket>{{1024, FrameEnd::CrcE}}));
  EXPECT_EQ(rig.partner.files[3].data, longFile);
  for (const TakenFile& f : rig.partner.files) EXPECT_TRUE(f.complete) << f.name();
  EXPECT_EQ(rig.partner.count(ZFILE), 4);  // none offered twice
  EXPECT_EQ(rig.display.lastProgress, 3000);
  EXPECT_TRUE(rig.partner.finished);
}

// A receiver whose ZRINIT answered the sender's ZRQINIT a second time: that late ZRINIT
// comes before the answer to the first offer, and is no reason to offer it again.
TEST(SenderOfferData, AZrinitBeforeTheAnswerIsPassedOver) {
  SenderRig rig;
  const auto [a, b] = TwoShortFiles(rig, 100, 200, 3);
  bool first = true;
  rig.partner.onZfile = [&](TakenFile&) {
    if (first) rig.partner.zrinit(0, CANFDX | CANOVIO | CANFC32);
    first = false;
    rig.partner.hex(ZRPOS, 0);
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  EXPECT_EQ(rig.partner.count(ZFILE), 2);
  ASSERT_EQ(rig.partner.files.size(), 2u);
  EXPECT_EQ(rig.partner.files[0].data, a);
  EXPECT_EQ(rig.partner.files[1].data, b);
  EXPECT_EQ(rig.partner.files[0].subpackets.size(), 1u);  // not sent again
  ASSERT_EQ(rig.result().files.size(), 2u);
  for (const FileReport& r : rig.result().files) EXPECT_EQ(r.outcome, FileOutcome::Sent);
}

// A receiver that throws away what follows an offer (it clears its input before its
// ZRPOS) asks for the start again: it gets the data then, and later offers go alone.
TEST(SenderOfferData, AReceiverThatDropsTheDataGetsItAgainAndLaterOffersGoAlone) {
  SenderRig rig;
  const auto [a, b] = TwoShortFiles(rig, 500, 600, 5);
  bool dropped = false;
  rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd) {
    if (dropped) return Reply::Usual;
    dropped = true;
    f.data.clear();
    f.subpackets.clear();
    rig.partner.hex(ZRPOS, 0);
    return Reply::Answered;
  };
  WaitRecorder recorder(rig);
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  ASSERT_EQ(rig.partner.files.size(), 2u);
  EXPECT_EQ(rig.partner.files[0].data, a);
  EXPECT_TRUE(rig.partner.files[0].complete);
  EXPECT_EQ(rig.partner.files[1].data, b);
  EXPECT_EQ(recorder.sentBeforeWaiting(1), kOfferAlone);
}

// After a refused file the receiver may answer the data that followed the refused
// offer with ZRINITs: the next offer goes alone, and those ZRINITs neither end it
// nor make the sender offer it twice.
TEST(SenderOfferData, AfterARefusedFileTheNextOfferGoesAlone) {
  SenderRig rig;
  const std::string refused = randomBytes(400, 7), next = randomBytes(300, 8);
  rig.addFile("refused", refused);
  rig.addFile("next", next);
  rig.partner.behaveAsReceiver();
  rig.partner.onZfile = [&](TakenFile& f) {
    if (f.name() == "refused") rig.partner.skip();
    else rig.partner.hex(ZRPOS, 0);
  };
  WaitRecorder recorder(rig);
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  EXPECT_EQ(recorder.sentBeforeWaiting(1), kOfferAlone);
  EXPECT_EQ(rig.partner.count(ZFILE), 2);
  ASSERT_EQ(rig.partner.files.size(), 2u);
  EXPECT_EQ(rig.partner.files[1].data, next);
  EXPECT_TRUE(rig.partner.files[1].complete);
  ASSERT_EQ(rig.result().files.size(), 2u);
  EXPECT_EQ(rig.result().files[0].outcome, FileOutcome::Skipped);
  EXPECT_EQ(rig.result().files[1].outcome, FileOutcome::Sent);
}

}  // namespace
}  // namespace kestrel
