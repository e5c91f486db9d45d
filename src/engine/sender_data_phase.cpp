// The ZMODEM data phase of the sender: ZDATA frames of subpackets under the receiver's
// buffer length and the send window, the answers looked for between subpackets, and the
// ZEOF exchange at the end of the file.
#include "engine/engine.h"
#include "engine/sender.h"

#include <optional>

namespace kestrel {

using namespace zm;

namespace {

constexpr uint8_t kXoff7 = 0x93;  // XOFF with bit 7, as some lines deliver it

bool isXoff(int b) { return b == XOFF || b == kXoff7; }

}  // namespace

StepResult Sender::dataPhase() {
  FrameLayer& frame = engine_.frame();
  LineChannel& line = engine_.line();
  SessionContext& session = engine_.session();
  startDataPhase();
  int junk = 0;

  for (;;) {
    // Frame start.
    FrameCounts counts;
    counts.remaining = receiverBufferLength_;
    frame.SendBinaryHeader(ZDATA, HeaderData::Position(sendPosition_));

    Answer answer = Answer::Failed;  // what ends this frame, once one is in hand
    bool haveAnswer = false;
    bool endOfFileReached = false;
    while (!haveAnswer && !endOfFileReached) {
      const int n = nextBlock();
      if (n < 0) {
        fileFailed(readProblem_);
        closeFile();
        return StepResult::Failed;
      }
      const FrameEnd e = frameEndFor(n, junk, counts);

      {
        // When no answer is asked for (ZCRCG, ZCRCE), the subpacket waits in the output
        // buffer for what follows it (the next subpackets; after the last one, ZEOF or
        // the end of the frame), and the port takes them a buffer at a time.
        std::optional<LineChannel::HeldOutput> gather;
        if (e == FrameEnd::CrcG || e == FrameEnd::CrcE) gather.emplace(line, false);
        frame.SendDataSubpacket(transmit_, n, e);
      }
      line.CheckLine();  // a receiver that takes nothing any more ends the file here
      sendPosition_ += n;
      watch_.sent(sendPosition_);
      if (TransferObserver* o = session.observer()) o->progress(sendPosition_);

      if (e == FrameEnd::CrcW) {
        junk = 0;
        answer = resynchronise(false, noiseMode_);
        haveAnswer = true;
        break;
      }
      if (pollForAnswer(junk, answer)) {
        haveAnswer = true;
        break;
      }
      // A frame already ended with ZCRCE is left alone: the ZEOF exchange collects the
      // acknowledgement.
      if (windowSize_ != 0 && e != FrameEnd::CrcE && waitForWindow(e, answer)) {
        haveAnswer = true;
        break;
      }
      if (n != blockLength_) endOfFileReached = true;
    }

    if (haveAnswer) {
      StepResult next = answerHandling(answer);
      if (next == StepResult::Next) continue;  // frame start
      return next;
    }
    StepResult next = endOfFile();
    if (next != StepResult::Next) return next;
  }
}

// The subpacket length for the line's rate and the receiver's limits, and the counts
// and the adapted window of an earlier file set back.
int Sender::dataBlockLength() const {
  int length = blockLength_;  // at 300 baud or less it stays as it is
  const uint32_t baud = engine_.line().baudRate();
  if (baud > 300) length = 256;
  if (baud > 1200) length = 512;
  if (baud > 2400) length = 1024;
  if (receiverBufferLength_ != 0 && length > receiverBufferLength_) length = receiverBufferLength_;
  if (blockCap_ != 0 && length > blockCap_) length = blockCap_;
  return length;
}

void Sender::startDataPhase() {
  blockLength_ = dataBlockLength();

  // The receiver asked for the data from here: it holds what comes before.
  ackedPosition_ = sendPosition_;
  resyncRepeats_ = 0;
  if (noiseMode_) {
    windowSize_ = baseWindowSize_;
    windowSpacing_ = baseWindowSpacing_;
    noiseMode_ = false;
  }
  silentMs_ = 0;
  baseBlockLength_ = blockLength_;
  baseWindowSize_ = windowSize_;
  baseWindowSpacing_ = windowSpacing_;
}

int Sender::nextBlock() {
  int n;
  if (cachedBlock_.valid) {
    n = cachedBlock_.length;
  } else {
    // Only between fresh blocks: a block resent from the buffer keeps its length.
    if (noiseMode_) adaptToCleanLine();
    n = readBlock(transmit_, blockLength_);
    if (n < 0) return n;
    cachedBlock_.position = sendPosition_;
    cachedBlock_.length = n;
  }
  cachedBlock_.valid = false;
  return n;
}

// How a subpacket of n bytes ends: ZCRCW where an acknowledgement must come now, ZCRCQ
// at each window spacing, ZCRCE for the file's last one.
FrameEnd Sender::frameEndFor(int n, int junk, FrameCounts& counts) {
  if (n < blockLength_) return FrameEnd::CrcE;
  if (junk > 3) return FrameEnd::CrcW;
  if (static_cast<int32_t>(sendPosition_) == lastSyncPosition_) return FrameEnd::CrcW;
  if (receiverBufferLength_ != 0 && (counts.remaining -= n) <= 0) return FrameEnd::CrcW;
  if (windowSize_ != 0 && (counts.windowCount += n) >= windowSpacing_) {
    counts.windowCount = 0;
    return FrameEnd::CrcQ;
  }
  return FrameEnd::CrcG;
}

bool Sender::pollForAnswer(int& junk, Answer& answer) {
  LineChannel& line = engine_.line();
  while (const LineByte polled = line.PollByte()) {
    const int b = *polled;
    if (b == ZPAD || b == CAN) {
      Answer r = resynchronise(true, noiseMode_);
      if (r == Answer::Ack) continue;
      engine_.frame().SendDataSubpacket(nullptr, 0, FrameEnd::CrcE);
      answer = r;
      return true;
    }
    if (isXoff(b)) pauseForXoff();
    ++junk;
  }
  return false;
}

void Sender::pauseForXoff() {
  // The receiver asks us to pause: up to ten seconds for the byte that lets us go on.
  // On a line that is losing data, a lone XOFF is as likely a damaged byte (the XON
  // after a header, one bit off) while the receiver waits for our data: there the wait
  // is the silence the sender answers at once anyway.
  LineChannel& line = engine_.line();
  if (noiseMode_) line.ReadByte(silenceToAnswer());
  else line.ReadByteWholeSeconds(LineChannel::Tenths(100));
}

bool Sender::waitForWindow(FrameEnd e, Answer& answer) {
  FrameLayer& frame = engine_.frame();
  while (sendPosition_ - ackedPosition_ >= windowSize_) {
    if (e != FrameEnd::CrcQ) {
      frame.SendDataSubpacket(nullptr, 0, FrameEnd::CrcQ);
      e = FrameEnd::CrcQ;
    }
    Answer r = resynchronise(true, noiseMode_);
    if (r == Answer::Ack) continue;
    frame.SendDataSubpacket(nullptr, 0, FrameEnd::CrcE);
    answer = r;
    return true;
  }
  return false;
}

// Never for a file that has changed under us: the receiver would keep a mix of two
// versions as complete.
StepResult Sender::endOfFile() {
  if (fileChanged()) {
    fileFailed("changed while it was being sent");
    closeFile();
    return StepResult::Failed;
  }
  for (;;) {
    engine_.frame().SendBinaryHeader(ZEOF, HeaderData::Position(sendPosition_));
    switch (resynchronise(false)) {
      case Answer::Ack:
        // ZEOF acknowledged again and again: the receiver never ends the file.
        if (noProgressEnd()) {
          closeFile();
          return StepResult::Failed;
        }
        break;
      case Answer::Reposition: return StepResult::Next;
      case Answer::FileDone: return StepResult::Done;
      case Answer::Skip: return StepResult::Skipped;
      case Answer::Failed: closeFile(); return StepResult::Failed;
    }
  }
}

void Sender::adaptToLoss(uint32_t resendFrom) {
  if (!noiseMode_) {
    noiseMode_ = true;
    if (windowSize_ == 0 || windowSize_ > kNoiseWindow) {
      windowSize_ = kNoiseWindow;
      windowSpacing_ = kNoiseWindow / 4;
    }
  }
  if (blockLength_ / 2 >= kNoiseMinBlock) blockLength_ /= 2;
  if (static_cast<uint32_t>(blockLength_) > windowSpacing_)
    blockLength_ = static_cast<int>(windowSpacing_);
  cleanFrom_ = resendFrom;
}

void Sender::adaptToCleanLine() {
  if (sendPosition_ - cleanFrom_ < kCleanStretch) return;
  cleanFrom_ = sendPosition_;
  if (blockLength_ < baseBlockLength_) {
    blockLength_ = blockLength_ * 2 > baseBlockLength_ ? baseBlockLength_ : blockLength_ * 2;
    return;
  }
  noiseMode_ = false;
  windowSize_ = baseWindowSize_;
  windowSpacing_ = baseWindowSpacing_;
}

// After a frame ended with the receiver's answer: Next to start the next frame, or the
// file's result (Done, Skipped, Failed).
StepResult Sender::answerHandling(Answer answer) {
  LineChannel& line = engine_.line();
  for (;;) {
    switch (answer) {
      case Answer::FileDone: return StepResult::Done;
      case Answer::Ack: engine_.session().ReportStatus("OK"); break;
      case Answer::Skip: closeFile(); return StepResult::Skipped;
      case Answer::Reposition:
        engine_.session().ReportStatusAt(TransferStatus::Kind::Repositioned, int64_t(sendPosition_),
                                         "ZRPOS");
        break;
      case Answer::Failed: closeFile(); return StepResult::Failed;
    }
    // Drain what else has arrived; another header restarts the handling.
    bool again = false;
    while (const LineByte polled = line.PollByte()) {
      const int b = *polled;
      if (b == ZPAD || b == CAN) {
        answer = resynchronise(true, noiseMode_);
        again = true;
        break;
      }
      if (isXoff(b)) pauseForXoff();
    }
    if (!again) return StepResult::Next;
  }
}

}  // namespace kestrel
