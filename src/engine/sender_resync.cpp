// The sender's reaction to the receiver's headers during the data phase: ZACK, ZRPOS
// (repositioning the file, or resending the block still in the buffer), ZSKIP, ZRINIT.
#include <algorithm>
#include <chrono>

#include "engine/engine.h"
#include "engine/sender.h"

namespace kestrel {

using namespace zm;

bool Sender::receiverGone(const HeaderRead& h) {
  if (h.status == ReadStatus::Timeout) {
    // A hunt ended by the watch (chatter) says what it heard; a quiet line, silence.
    if (!noProgressEnd())
      exchangeFailed(TransferFailure::Kind::PartnerSilent, "the receiver stopped answering");
  } else if (h.cancelled())
    exchangeFailed(TransferFailure::Kind::PartnerCancelled, "the receiver cancelled the transfer");
  else return false;
  return true;
}

// The sender's reaction to whatever header the receiver sends. With ackNotRequired
// false a ZACK only counts when it acknowledges everything sent.
Sender::Answer Sender::resynchronise(bool ackNotRequired, bool noisyLine) {
  FrameLayer& frame = engine_.frame();
  LineChannel& line = engine_.line();
  // On a noisy line a silence is answered at once rather than after the designed wait.
  // Either a ZACK was lost (ask again: an empty ZCRCQ), or the receiver's ZRPOS was, and
  // it waits for data where its last good subpacket ended, which is most likely where
  // it last acknowledged: when asking again brings nothing, go back there. (A receiver
  // waiting elsewhere asks again when its own wait runs out.) A header that starts and
  // then stops gets the shortest whole-second wait. After a minute of silence in all,
  // one such wait more ends the transfer.
  bool prompting = noisyLine && silentMs_ < kSilenceLimit.count();
  const std::chrono::milliseconds silence = silenceToAnswer();
  const LineChannel::Tenths designed = frame.receiveTimeout();
  struct TimeoutBack {  // however this ends (a cancel throws through it)
    FrameLayer& frame;
    LineChannel::Tenths designed;
    ~TimeoutBack() { frame.SetReceiveTimeout(designed); }
  } timeoutBack{frame, designed};
  if (noisyLine) frame.SetReceiveTimeout(LineChannel::Tenths(10));
  for (;;) {
    if (prompting) {
      line.MarkPeekPosition();
      if (!line.PeekByte(silence)) {
        if (answerSilence(silence, prompting)) return goBackToAcknowledged();
        continue;
      }
    }
    const HeaderRead h = frame.ReceiveHeader();
    if (h.status == ReadStatus::Timeout && prompting) {
      if (answerSilence(silence, prompting)) return goBackToAcknowledged();
      continue;
    }
    if (h.status != ReadStatus::Timeout) silentMs_ = 0;
    if (receiverGone(h)) return Answer::Failed;
    countAnswer(h);
    if (h.status != ReadStatus::Ok) {
      if (noProgressEnd()) return Answer::Failed;
      // A header known to be damaged was an answer the receiver now waits on, and it
      // may be reading a subpacket meanwhile (its ZACK was damaged), where the ZNAK is
      // just more data: an empty subpacket after it ends that read, so that whatever
      // state the receiver is in, it answers at once rather than after its timeout.
      frame.SendBinaryHeader(ZNAK, frame.lastSentData(), h.damaged);
      if (h.damaged) frame.SendDataSubpacket(nullptr, 0, FrameEnd::CrcQ);
      continue;
    }
    if (const std::optional<Answer> answer = answerHeader(h, ackNotRequired)) return *answer;
    if (noProgressEnd()) return Answer::Failed;
  }
}

// The silence waited for on a noisy line: twice the time the window takes to cross the
// line, at least half a second.
std::chrono::milliseconds Sender::silenceToAnswer() const {
  std::chrono::milliseconds silence{500};
  if (const uint32_t bytesPerSecond = engine_.line().baudRate() / 10; bytesPerSecond > 0)
    silence = std::max(
        silence, std::chrono::milliseconds(2 * 1000 * uint64_t(windowSize_) / bytesPerSecond));
  return silence;
}

bool Sender::answerSilence(std::chrono::milliseconds silence, bool& prompting) {
  silentMs_ += uint32_t(silence.count());
  if (silentMs_ >= kSilenceLimit.count()) prompting = false;
  if (++prompts_ % 2 == 1) {
    engine_.frame().SendDataSubpacket(nullptr, 0, FrameEnd::CrcQ);
    return false;
  }
  return true;
}

Sender::Answer Sender::goBackToAcknowledged() {
  if (!seekFile(ackedPosition_)) return Answer::Failed;
  cachedBlock_ = CachedBlock{};
  sendPosition_ = ackedPosition_;
  return Answer::Reposition;
}

std::optional<Sender::Answer> Sender::answerHeader(const HeaderRead& h, bool ackNotRequired) {
  switch (h.type) {
    case ZRINIT: closeFile(); return Answer::FileDone;
    case ZSKIP: closeFile(); return Answer::Skip;
    case ZACK:
      watch_.confirmed(h.position());
      ackedPosition_ = h.position();
      if (ackNotRequired || sendPosition_ == h.position()) return Answer::Ack;
      return std::nullopt;
    case ZRPOS: return repositionTo(h.position());
    case ZABORT:
    case ZFIN:
      exchangeFailed(TransferFailure::Kind::PartnerCancelled, "the receiver ended the session");
      return Answer::Failed;
    default:
      engine_.frame().SendBinaryHeader(ZNAK, engine_.frame().lastSentData());
      return std::nullopt;
  }
}

// The receiver asks for data from p on.
Sender::Answer Sender::repositionTo(uint32_t p) {
  // A receiver that asks for the same data again and again takes none of it.
  watch_.askedFor(p);
  if (noProgressEnd()) return Answer::Failed;
  if (lastSyncPosition_ == static_cast<int32_t>(p)) {
    ++resyncRepeats_;
    // The same place keeps failing: shorter subpackets get through noise better.
    if (resyncRepeats_ > 4 && blockLength_ > 256) blockLength_ /= 2;
  }
  lastSyncPosition_ = static_cast<int32_t>(p);
  // Data was lost on the line (a ZRPOS below what we sent): bound the next loss.
  // Before the resend below, which keeps a buffered block only when it fits.
  if (p < sendPosition_) adaptToLoss(p);
  // The block just read is resent from the buffer without touching the file, unless it
  // is longer than the subpackets have become.
  if (cachedBlock_.length >= 0 && cachedBlock_.length <= blockLength_ &&
      cachedBlock_.position == p && file_ &&
      file_->position() == uint64_t(cachedBlock_.position) + uint64_t(cachedBlock_.length)) {
    cachedBlock_.valid = true;
  } else {
    if (!seekFile(p)) return Answer::Failed;
    cachedBlock_ = CachedBlock{};
  }
  sendPosition_ = ackedPosition_ = p;
  return Answer::Reposition;
}

}  // namespace kestrel
