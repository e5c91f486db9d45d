// The sender's session start (ZRQINIT answered by ZRINIT, or by a YMODEM request) and
// session end (ZFIN and "OO", or the empty block 0 of a YMODEM batch).
#include "engine/engine.h"
#include "engine/file_info_block.h"
#include "engine/sender.h"

namespace kestrel {

using namespace zm;

// The first answer to ZRQINIT (and to the YMODEM batch end): Next or Failed.
StepResult Sender::sessionStartWait() {
  ymodem_.setLastReply(0);
  for (;;) {
    engine_.session().CheckCancel();
    // A line that keeps talking without a request ends the wait as silence would.
    if (watch_.expired()) {
      const std::string heard = watch_.reason();
      exchangeFailed(TransferFailure::Kind::PartnerSilent,
                     heard.empty() ? "no receiver answered" : "no receiver answered: " + heard);
      return StepResult::Failed;
    }
    const LineByte reply = ymodem_.RequestWait(LineChannel::Tenths(800));
    if (!reply) {
      engine_.session().ReportDiagnostic("Timeout");
      const std::string heard = watch_.reason();
      exchangeFailed(TransferFailure::Kind::PartnerSilent,
                     heard.empty() ? "no receiver answered" : "no receiver answered: " + heard);
      return StepResult::Failed;
    }
    const int c = *reply;
    if (c == 'G' && ymodemAllowed()) blockLength_ = 1024;  // streaming: whole 1 KiB blocks
    if (ymodemAllowed() && acceptYmodemRequest(c)) return StepResult::Next;
    switch (c) {
      case ZPAD:
        if (zmodemAllowed()) {
          const StepResult r = zrinitExchange();
          if (r != StepResult::Skipped) return r;
          break;  // no receiver yet: one may still start and say ZRINIT
        }
        watch_.noise();
        break;
      case CAN: {
        // Two CAN pairs in a row end the wait; one pair alone may be line noise.
        const LineByte next = ymodem_.ReplyWait(LineChannel::Tenths(20));
        if (next == CAN && ymodem_.lastReply() == CAN) {
          noteFailure(TransferFailure::Kind::PartnerCancelled);
          return StepResult::Failed;
        }
        ymodem_.setLastReply(next.value_or(0));
        break;
      }
      default:
        watch_.noise();
        ymodem_.setLastReply(c);
        break;
    }
  }
}

bool Sender::acceptYmodemRequest(int c) {
  switch (c) {
    case 0x15:  // NAK: YMODEM with the 8-bit checksum
      ymodem_.Accept(YmodemBatchSender::Request::Checksum);
      break;
    case 'C': ymodem_.Accept(YmodemBatchSender::Request::Crc); break;
    case 'G':
      engine_.line().SetLineMode(LineMode::FlowControlled);
      ymodem_.Accept(YmodemBatchSender::Request::Streaming);
      break;
    default: return false;
  }
  // The receiver is there: from now on it has the no-progress limit to take blocks.
  watch_.restart(kNoProgressLimit);
  return true;
}

StepResult Sender::zrinitExchange() {
  FrameLayer& frame = engine_.frame();
  // A damaged ZRINIT is asked for again with ZNAK, but not twice in a row without a
  // readable header between: a shell at the other end echoes each header it is sent,
  // damaged (a terminal's line editing takes ZDLE for a key), and runs it as a command.
  bool nakUnanswered = false;
  for (int headers = 0; headers < 10; ++headers) {
    const HeaderRead h = frame.ReceiveHeader(FrameLayer::NoiseEcho::Printable);
    watch_.noise(h.noise);
    if (h.cancelled()) return StepResult::Failed;
    if (h.status == ReadStatus::Timeout)
      return noProgressEnd() ? StepResult::Failed : StepResult::Skipped;
    if (noProgressEnd()) return StepResult::Failed;
    if (h.status != ReadStatus::Ok) {
      if (nakUnanswered) return StepResult::Skipped;
      frame.SendHexHeader(ZNAK, frame.lastSentData());
      nakUnanswered = true;
      continue;
    }
    switch (h.type) {
      case ZRINIT:
        watch_.restart(kNoProgressLimit);
        receiverFlags_ = h.data[ZF0];
        frame.SetSendCrc32((receiverFlags_ & CANFC32) != 0);
        if (receiverFlags_ & ESCCTL) frame.SetEscapeAllControl(true);
        receiverBufferLength_ = h.data[ZP0] + 256 * h.data[ZP1];
        engine_.line().SetLineMode(LineMode::FlowControlled);
        engine_.session().ReportStatus("OK");
        return zsinitExchange();
      case ZCHALLENGE:
        frame.SendHexHeader(ZACK, HeaderData::Position(h.position()));
        nakUnanswered = false;
        break;
      case ZCOMMAND:
        frame.SendHexHeader(ZRQINIT, HeaderData::Position(0));
        nakUnanswered = false;
        break;
      case ZRQINIT:
        if (h.data[ZF0] == static_cast<uint8_t>(ZCOMMAND)) break;
        // Our own start sent back (a line that echoes), or a second sender: no receiver.
        return StepResult::Skipped;
      default:
        if (nakUnanswered) return StepResult::Skipped;
        frame.SendHexHeader(ZNAK, frame.lastSentData());
        nakUnanswered = true;
        break;
    }
  }
  return StepResult::Skipped;
}

StepResult Sender::zsinitExchange() {
  FrameLayer& frame = engine_.frame();
  // Only when the user wants escaping that the receiver does not already do.
  if (!frame.escapeAllControl() || (receiverFlags_ & ESCCTL)) return StepResult::Next;
  static const uint8_t kNoAttention[1] = {0};
  int errors = 0;
  for (;;) {
    HeaderData data = HeaderData::Position(0);
    data[ZF0] |= TESCCTL;
    frame.SendHexHeader(ZSINIT, data);
    frame.SendDataSubpacket(kNoAttention, 1, FrameEnd::CrcW);
    const HeaderRead h = frame.ReceiveHeader(FrameLayer::NoiseEcho::Printable);
    if (h.is(ZACK)) {
      engine_.session().ReportStatus("OK");
      return StepResult::Next;
    }
    if (h.cancelled()) return StepResult::Failed;
    if (++errors >= 20) return StepResult::Failed;
  }
}

void Sender::sessionEnd() {
  FrameLayer& frame = engine_.frame();
  // Every file is done: a receiver that answers ZFIN with anything but ZFIN gets the
  // no-progress limit, and then the session ends as it would on silence. A receiver that
  // closes the line here (a program on a pseudo-terminal exiting) has left nothing undone.
  watch_.restart(kNoProgressLimit);
  try {
    for (;;) {
      frame.SendHexHeader(ZFIN, HeaderData::Position(0));
      const HeaderRead h = frame.ReceiveHeader();
      if (h.status == ReadStatus::Timeout || h.cancelled() || watch_.expired()) return;
      if (h.is(ZFIN)) {
        engine_.line().QueueByte('O');
        engine_.line().QueueByte('O');
        engine_.line().FlushOutput();
        return;
      }
    }
  } catch (const TransferCancelled&) {
    if (!engine_.line().partnerClosed() || engine_.session().cancelRequested(TransferRole::Sending))
      throw;
  }
}

// After a YMODEM file's EOT a batch receiver asks for the next block 0 at once. One that
// speaks only XMODEM (or a bootloader's single-file command) is done: it says nothing,
// or its console talks. Waiting the whole session-start timeout for it would hold the
// user for a minute and then report a failure after the data arrived intact.
StepResult Sender::nextFileRequestWait(std::chrono::milliseconds wait) {
  LineChannel& line = engine_.line();
  Clock& clock = engine_.clock();
  line.FlushOutput();
  const uint64_t deadline = clock.nowMs() + uint64_t(wait.count());
  int previous = 0;
  for (uint64_t now = clock.nowMs(); now < deadline; now = clock.nowMs()) {
    engine_.session().CheckCancel();
    const LineByte reply = line.ReadByte(std::chrono::milliseconds(deadline - now));
    if (!reply) break;
    const int c = *reply;
    if (acceptYmodemRequest(c)) return StepResult::Next;
    switch (c) {
      case CAN:
        if (previous == CAN) {
          exchangeFailed(TransferFailure::Kind::PartnerCancelled, "the receiver cancelled");
          return StepResult::Failed;
        }
        break;
      default: break;
    }
    previous = c;
  }
  return StepResult::Skipped;
}

// The end of a YMODEM batch: the next session-start wait answered with an empty block 0
// (its information fields still those of the last file). Next or Failed.
StepResult Sender::ymodemBatchEnd() {
  SessionContext& session = engine_.session();
  if (ymodemFileDone_) {
    session.ReportStatus(TransferStatus::Kind::WaitingForPartner,
                         "wait for the receiver's request");
    const StepResult r = nextFileRequestWait(kBatchEndRequestWait);
    if (r == StepResult::Failed) return r;
    if (r == StepResult::Skipped) {
      // Every file went and was acknowledged: the batch is over all the same.
      result_.note = kNoNextFileRequest;
      session.ReportStatus(TransferStatus::Kind::Message, "%s", kNoNextFileRequest);
      return StepResult::Next;
    }
  } else {
    session.ReportStatus(TransferStatus::Kind::WaitingForPartner, "wait ZRINIT");
    if (sessionStartWait() == StepResult::Failed) return StepResult::Failed;
    if (engine_.frame().zmodemSeen()) {
      // A ZMODEM receiver after all (the batch was empty): end it the ZMODEM way.
      sessionEnd();
      return StepResult::Next;
    }
  }
  // An empty name; the information fields are those of the last file.
  uint8_t block[kFileInfoBufferSize];
  BuildFileInfoBlock(block, "", fileLength_, AnnouncedUnixTime(lastWriteTime_), announcedMode_);
  // Every file is acknowledged by now: a receiver that closes the line on the empty block
  // (a program on a pseudo-terminal that exits, its last acknowledgement flushed away as
  // it restores its terminal) has left nothing undone.
  try {
    return ymodem_.EndBatch(block);
  } catch (const TransferCancelled&) {
    if (!engine_.line().partnerClosed() || engine_.session().cancelRequested(TransferRole::Sending))
      throw;
    return StepResult::Next;
  }
}

}  // namespace kestrel
