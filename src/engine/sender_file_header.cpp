// The announcement of each file: the session-start wait before the first one, then the
// information block in ZFILE (answered by ZRPOS, ZSKIP or a late ZRINIT; a short file's
// data follows it at once, see sender_offer_data.cpp) or in YMODEM block 0.
#include "engine/engine.h"
#include "engine/file_info_block.h"
#include "engine/sender.h"

namespace kestrel {

using namespace zm;

StepResult Sender::headerPhase(const std::string& name) {
  SessionContext& session = engine_.session();
  const FrameLayer& frame = engine_.frame();
  if (!frame.zmodemSeen() && ymodemFileDone_) {
    // Within a YMODEM batch the receiver asks for the next file at once, or never.
    session.ReportStatus(TransferStatus::Kind::WaitingForPartner,
                         "wait for the receiver's request");
    StepResult r = nextFileRequestWait(kNextFileRequestWait);
    if (r == StepResult::Skipped) {
      exchangeFailed(TransferFailure::Kind::PartnerSilent, kNoNextFileRequest);
      return StepResult::Failed;
    }
    if (r == StepResult::Failed) return r;
  } else if (!frame.zmodemSeen()) {
    session.ReportStatus(TransferStatus::Kind::WaitingForPartner, "wait ZRINIT");
    if (sessionStartWait() == StepResult::Failed) return StepResult::Failed;
  }

  // The information block was built when the file was prepared (its name checked).
  const int infoLength = infoLength_;

  if (TransferObserver* o = session.observer()) {
    FileStart file;
    file.name = name;
    file.type = conversionRequest_ == FileConversion::Binary ? FileType::Binary
                : conversionRequest_ == FileConversion::Text ? FileType::Text
                                                             : FileType::Default;
    file.size = fileLength_;
    file.batch = batch_;
    o->fileStarted(file);
  }

  // A long name needs the long block; otherwise block 0 of YMODEM also carries the
  // length in 128-byte blocks in its last two bytes.
  int block0Length = 128;
  if (transmit_[125] != 0) {
    blockLength_ = 1024;
    block0Length = 1024;
  } else {
    if (frame.zmodemSeen()) blockLength_ = 128;
    transmit_[127] = static_cast<uint8_t>((fileLength_ + 127ull) >> 7);
    transmit_[126] = static_cast<uint8_t>((fileLength_ + 127ull) >> 15);
  }

  if (frame.zmodemSeen()) return zfileExchange(infoLength);
  if (xmodemSession()) return StepResult::Next;  // no name, no block 0: the data follow at once
  return ymodem_.SendBlock(0, transmit_, block0Length);
}

// ZFILE and its answer: the data phase's result, Skipped, or Failed.
StepResult Sender::zfileExchange(int blockLen) {
  FrameLayer& frame = engine_.frame();
  LineChannel& line = engine_.line();
  bool withData = dataMayFollowOffer();
  for (;;) {
    if (noProgressEnd()) return StepResult::Failed;
    HeaderData flags;
    flags[ZF0] = static_cast<uint8_t>(conversionRequest_);
    flags[ZF1] = static_cast<uint8_t>(managementRequest_);
    bool dataSent = false;
    {
      // The offer and the data behind it go in one write.
      LineChannel::HeldOutput together(line, true);
      frame.SendBinaryHeader(ZFILE, flags);
      frame.SendDataSubpacket(transmit_, blockLen, FrameEnd::CrcW);
      if (withData) dataSent = sendDataBehindOffer();
    }
    if (withData) {
      // Once: an offer made again goes alone.
      withData = false;
      if (!dataSent) return StepResult::Failed;
      bool offerAgain = false;
      const StepResult r = offerWithData(offerAgain);
      if (!offerAgain) return r;
      continue;
    }

    engine_.session().CheckCancel();
    HeaderRead h = frame.ReceiveHeader(FrameLayer::NoiseEcho::Printable);
    bool resend = false;
    while (!resend) {
      if (receiverGone(h)) return StepResult::Failed;
      countAnswer(h);
      if (h.status != ReadStatus::Ok) {
        resend = true;
        break;
      }
      switch (h.type) {
        case ZRINIT: {
          // A ZRINIT sent before the receiver saw our ZFILE: let it pass and see what
          // follows; when the line falls quiet, announce the file again.
          resend = true;
          while (const LineByte c = line.ReadByteWholeSeconds(LineChannel::Tenths(50))) {
            if (*c == ZPAD) {
              engine_.session().CheckCancel();
              h = frame.ReceiveHeader(FrameLayer::NoiseEcho::Printable);
              resend = false;
              break;
            }
            watch_.noise();
            if (watch_.expired()) break;
          }
          break;
        }
        case ZSKIP: closeFile(); return StepResult::Skipped;
        case ZCRC:
          // A receiver holding part of the file asks whether it is ours; its next
          // header follows the answer.
          if (!answerCrcRequest(h.position())) return StepResult::Failed;
          h = frame.ReceiveHeader(FrameLayer::NoiseEcho::Printable);
          continue;
        case ZRPOS:
          watch_.askedFor(h.position());
          sendPosition_ = h.position();
          // One less, so that the first subpacket is not forced to ZCRCW.
          lastSyncPosition_ = static_cast<int32_t>(h.position()) - 1;
          if (!seekFile(sendPosition_)) return StepResult::Failed;
          cachedBlock_.valid = false;
          return dataPhase();
        case ZABORT:
        case ZFIN:
          exchangeFailed(TransferFailure::Kind::PartnerCancelled, "the receiver ended the session");
          return StepResult::Failed;
        default: resend = true; break;
      }
    }
  }
}

}  // namespace kestrel
