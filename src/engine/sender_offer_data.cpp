// A short file's data right behind its offer.
//
// The receiver's answer to ZFILE is ZRPOS, nearly always at 0. A sender that waits for
// it spends a round trip of the line on every file, and on a line with latency (a USB
// serial adapter holds bytes up to 16 ms each way) that is a large part of a small
// file's time. A file that fits in one subpacket therefore follows its offer at once:
// ZDATA, the data and ZEOF. A receiver reads on after its ZRPOS 0, finds the data
// there and answers the ZEOF with ZRINIT, so the file costs one turn instead of two.
//
// Every other answer leads back to the usual exchange: a ZRPOS elsewhere (a partial
// the receiver holds) or a second one at 0 (it threw away what followed the offer)
// starts the data phase there, ZSKIP skips the file, ZCRC is answered. A receiver that
// asked for the start twice gets no more data behind offers in this session; after a
// refused file the next offer goes alone, since the receiver may still be answering
// the refused file's data with ZRINITs.
#include "engine/engine.h"
#include "engine/sender.h"

namespace kestrel {

using namespace zm;

bool Sender::dataMayFollowOffer() {
  const bool alone = nextOfferAlone_;
  nextOfferAlone_ = false;
  return dataFollowsOffers_ && !alone && fileLength_ <= uint32_t(dataBlockLength());
}

// The file's one subpacket and its ZEOF, right behind the offer. False when the file
// cannot be read (the failure is set and the file closed).
bool Sender::sendDataBehindOffer() {
  FrameLayer& frame = engine_.frame();
  startDataPhase();
  sendPosition_ = 0;
  lastSyncPosition_ = -1;
  cachedBlock_ = CachedBlock{};
  // transmit_ keeps the information block, for an offer made again.
  uint8_t data[sizeof transmit_];
  const int n = readBlock(data, blockLength_);
  if (n < 0 || fileChanged()) {
    fileFailed(n < 0 ? readProblem_ : "changed while it was being sent");
    closeFile();
    return false;
  }
  frame.SendBinaryHeader(ZDATA, HeaderData::Position(0));
  frame.SendDataSubpacket(data, n, FrameEnd::CrcE);
  sendPosition_ = uint32_t(n);
  watch_.sent(sendPosition_);
  if (TransferObserver* o = engine_.session().observer()) o->progress(sendPosition_);
  frame.SendBinaryHeader(ZEOF, HeaderData::Position(sendPosition_));
  return true;
}

// The receiver's answers to an offer with the data behind it.
StepResult Sender::offerWithData(bool& offerAgain) {
  FrameLayer& frame = engine_.frame();
  SessionContext& session = engine_.session();
  offerAgain = false;

  bool answered = false;  // the receiver's first ZRPOS: its answer to the offer
  int earlyZrinit = 0;    // ZRINITs before that answer
  for (;;) {
    session.CheckCancel();
    const HeaderRead h = frame.ReceiveHeader(FrameLayer::NoiseEcho::Printable);
    if (receiverGone(h) || noProgressEnd()) {
      closeFile();
      return StepResult::Failed;
    }
    countAnswer(h);
    if (h.status != ReadStatus::Ok) {
      // A damaged answer: the receiver says again where it stands.
      frame.SendBinaryHeader(ZNAK, frame.lastSentData());
      continue;
    }
    switch (h.type) {
      case ZRPOS: {
        const uint32_t p = h.position();
        watch_.askedFor(p);
        if (!answered && p == 0) {
          answered = true;  // the data is on its way already
          continue;
        }
        if (answered && p == 0) dataFollowsOffers_ = false;
        sendPosition_ = p;
        lastSyncPosition_ = static_cast<int32_t>(p) - 1;
        if (!seekFile(p)) return StepResult::Failed;
        return dataPhase();
      }
      case ZRINIT:
        if (answered) {
          closeFile();
          return StepResult::Done;
        }
        // One ZRINIT may answer something before this offer (a ZRQINIT that crossed
        // the receiver's first ZRINIT): its answer to the offer follows. A second one
        // means the offer was not seen.
        if (++earlyZrinit < 2) continue;
        offerAgain = true;
        return StepResult::Next;
      case ZSKIP:
        closeFile();
        nextOfferAlone_ = true;
        return StepResult::Skipped;
      case ZCRC:
        if (!answerCrcRequest(h.position())) return StepResult::Failed;
        continue;
      case ZACK: continue;
      case ZABORT:
      case ZFIN:
        exchangeFailed(TransferFailure::Kind::PartnerCancelled, "the receiver ended the session");
        closeFile();
        return StepResult::Failed;
      default:
        // ZNAK and the like: the offer did not arrive whole.
        offerAgain = true;
        return StepResult::Next;
    }
  }
}

}  // namespace kestrel
