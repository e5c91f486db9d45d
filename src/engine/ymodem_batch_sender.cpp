// The YMODEM batch of the sender (see ymodem_batch_sender.h).
#include "engine/ymodem_batch_sender.h"

#include <algorithm>
#include <cstring>

#include "engine/xmodem_blocks.h"
#include "engine/zmodem.h"

namespace kestrel {

using namespace zm;
using xmodem::ACK;
using xmodem::EOT;
using xmodem::kDataOffset;
using xmodem::kPadding;
using xmodem::NAK;

void YmodemBatchSender::StartSession(LineChannel::Tenths replyTimeout, NoProgressWatch* watch) {
  replyTimeout_ = replyTimeout;
  watch_ = watch;
  // The request of an earlier session says nothing about this partner.
  crcRequested_ = false;
  streaming_ = false;
  ackSettle_ = std::chrono::milliseconds(0);
  listened_ = false;
  waitedForLine_ = false;
  requestWasWaiting_ = false;
  ending_ = Ending::None;
}

LineByte YmodemBatchSender::ReplyWait(LineChannel::Tenths timeout) {
  LineChannel& line = line_;
  if (!line.HasData()) waitedForLine_ = true;
  line.FlushOutput();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  if (seconds < std::chrono::seconds(2)) seconds = std::chrono::seconds(2);
  return line.ReadByte(seconds);
}

LineByte YmodemBatchSender::RequestWait(LineChannel::Tenths timeout) {
  // A request written before the sender listened is in hand without waiting: at the
  // session's first look, or behind whatever came before it (a bootloader prints its
  // banner, then asks). The first look may read the port; later ones take only bytes
  // already in hand, never asking the port for more. Once the sender has had to wait
  // for the line, every request is a fresh one.
  const bool firstLook = !listened_;
  listened_ = true;
  requestWasWaiting_ = false;
  if (firstLook) line_.FlushOutput();
  if (!waitedForLine_ && (firstLook || line_.HasData())) {
    if (const LineByte waiting = line_.PollByte()) {
      requestWasWaiting_ = true;
      return waiting;
    }
  }
  waitedForLine_ = true;
  return ReplyWait(timeout);
}

void YmodemBatchSender::settleAfterRequest() { line_.Delay(kRequestSettle); }

void YmodemBatchSender::lengthenAckSettle() {
  ackSettle_ = ackSettle_.count() == 0 ? kAckSettle : std::min(2 * ackSettle_, kResendSettle);
}

bool YmodemBatchSender::noProgress() {
  if (!watch_ || !watch_->expired()) return false;
  session_.ReportDiagnostic("No progress");
  ending_ = Ending::NoProgress;
  return true;
}

void YmodemBatchSender::Accept(Request request) {
  if (request == Request::Streaming) streaming_ = true;
  if (request != Request::Checksum) crcRequested_ = true;
  if (!requestWasWaiting_) settleAfterRequest();
  requestWasWaiting_ = false;  // a later request (the next file's) is heard while listening
}

StepResult YmodemBatchSender::SendBlock(int number, const uint8_t* data, int length,
                                        bool endOfBatch) {
  FramedBlock& block = frames_[0];
  std::memcpy(block.bytes + kDataOffset, data, size_t(length));
  block.number = number;
  block.length = length;
  block.crc = crcRequested_;
  block.size = xmodem::FrameBlock(block.bytes, number, length, crcRequested_);
  return sendFramed(block, endOfBatch, nullptr);
}

StepResult YmodemBatchSender::sendFramed(FramedBlock& block, bool endOfBatch,
                                         const std::function<void()>& meanwhile) {
  // The end of the batch gets a short wait: every file has been acknowledged already,
  // and a receiver may well leave without its last ACK reaching us (lrzsz's rb flushes
  // its output when it exits).
  const LineChannel::Tenths timeout = endOfBatch ? kBatchEndAnswer : replyTimeout_;
  const bool afterAck = lastByte_ == ACK;

  for (int transmission = 0; transmission < 11; ++transmission) {
    session_.CheckCancel();
    if (noProgress()) return StepResult::Failed;
    // A block asked for again follows the receiver's NAK, after which it discards its
    // input too; a lost block costs the receiver's timeout, the wait a few milliseconds.
    if (transmission > 0) line_.Delay(kResendSettle);
    // The receiver may have asked for the other check since the block was framed.
    if (block.crc != crcRequested_) {
      block.crc = crcRequested_;
      block.size = xmodem::FrameBlock(block.bytes, block.number, block.length, block.crc);
    }
    line_.QueueBytes(block.bytes, block.size);
    if (streaming_) {
      firstBlock_ = false;
      // A streaming receiver says nothing while it takes the data: each block sent is
      // the progress an ACK is elsewhere, and its one word, CAN CAN when it gives up,
      // is listened for between blocks without waiting.
      if (watch_) watch_->progressed();
      if (meanwhile) meanwhile();
      return cancelWhileStreaming() ? StepResult::Failed : StepResult::Next;
    }
    line_.FlushOutput();
    if (transmission == 0 && meanwhile) meanwhile();
    switch (AwaitBlockAnswer(timeout, endOfBatch)) {
      case BlockAnswer::Taken: return StepResult::Next;
      case BlockAnswer::Cancelled: return StepResult::Failed;
      case BlockAnswer::Again:
        if (afterAck && transmission == 0) lengthenAckSettle();
        break;
    }
  }
  session_.ReportDiagnostic("Retry Count Exceeded");
  ending_ = Ending::RetriesExhausted;
  return StepResult::Failed;
}

YmodemBatchSender::BlockAnswer YmodemBatchSender::AwaitBlockAnswer(LineChannel::Tenths timeout,
                                                                   bool endOfBatch) {
  const LineByte reply = ReplyWait(timeout);
  if (!reply) {
    if (endOfBatch) return BlockAnswer::Taken;
    session_.ReportDiagnostic("Timeout on sector ACK");
    return BlockAnswer::Again;
  }
  const int c = *reply;
  switch (c) {
    case ACK:
      firstBlock_ = false;
      lastByte_ = c;
      if (watch_) watch_->progressed();
      if (ackSettle_.count() > 0) line_.Delay(ackSettle_);
      return BlockAnswer::Taken;
    case NAK:
    case 'C': NoteRepeatRequest(c); return BlockAnswer::Again;
    case CAN:
      if (lastByte_ == CAN) return CancelledByReceiver();
      break;
    default:
      session_.ReportDiagnostic("Error S2");
      noise();
      break;
  }
  lastByte_ = c;
  return ListenForRequest(timeout);
}

YmodemBatchSender::BlockAnswer YmodemBatchSender::ListenForRequest(LineChannel::Tenths timeout) {
  // Something unexpected came: listen until the receiver says what it wants (a quiet
  // line sends the block again).
  for (;;) {
    const LineByte reply = ReplyWait(timeout);
    if (!reply) return BlockAnswer::Again;
    const int c = *reply;
    if (c == NAK || c == 'C') {
      NoteRepeatRequest(c);
      return BlockAnswer::Again;
    }
    if (c == CAN && lastByte_ == CAN) return CancelledByReceiver();
    lastByte_ = c;
    // A console that keeps printing never lets this wait time out.
    noise();
    if (noProgress()) return BlockAnswer::Cancelled;
  }
}

void YmodemBatchSender::NoteRepeatRequest(int c) {
  // "C" before any block of the file was taken is the receiver asking for the CRC.
  if (c == 'C' && firstBlock_) crcRequested_ = true;
  session_.ReportDiagnostic("NAK on sector");
  lastByte_ = c;
}

bool YmodemBatchSender::cancelWhileStreaming() {
  for (LineByte b = line_.PollByte(); b; b = line_.PollByte()) {
    if (*b == CAN && lastByte_ == CAN) {
      CancelledByReceiver();
      return true;
    }
    lastByte_ = *b;
  }
  return false;
}

YmodemBatchSender::BlockAnswer YmodemBatchSender::CancelledByReceiver() {
  session_.ReportDiagnostic("Cancelled");
  ending_ = Ending::ReceiverCancelled;
  return BlockAnswer::Cancelled;
}

StepResult YmodemBatchSender::SendData(uint32_t fileLength, int blockLength,
                                       const ReadData& readBlock) {
  if (AwaitDataRequest() == StepResult::Failed) return StepResult::Failed;
  // Only 128 and 1024 are YMODEM block lengths. A receiver that asked for the CRC takes
  // 1024-byte blocks from the first one on: each block costs a turn-around for its ACK,
  // and 128-byte blocks make eight times as many of them. The 8-bit checksum is what
  // old XMODEM receivers ask for, and they may know 128-byte blocks only.
  return SendBlocks(fileLength, dataBlockLength(blockLength), readBlock);
}

StepResult YmodemBatchSender::AwaitDataRequest() {
  // The receiver asks for the data with NAK, "C" or "G" at once, or says nothing: an
  // XMODEM-only receiver took block 0 for a repeated block and waits for block 1, and
  // so does a bootloader's single-file receiver. A short wait serves both: the silent
  // ones lose a second, not the three of a block's reply wait, and a request that
  // comes later still is answered as a request for block 1 again.
  for (;;) {
    line_.FlushOutput();
    const LineByte c = line_.ReadByte(kDataRequestWait);
    if (!c) return StepResult::Next;
    if (c == NAK) {
      settleAfterRequest();
      return StepResult::Next;
    }
    if (c == 'C' || c == 'G') {
      crcRequested_ = true;
      settleAfterRequest();
      return StepResult::Next;
    }
    if (c == CAN) {
      session_.ReportDiagnostic("Receiver CANcelled");
      ending_ = Ending::ReceiverCancelled;
      return StepResult::Failed;
    }
    noise();
    if (noProgress()) return StepResult::Failed;
  }
}

int YmodemBatchSender::frameNextBlock(FramedBlock& block, int number, uint32_t sent,
                                      uint32_t fileLength, int blockLength,
                                      const ReadData& readBlock) {
  // The tail goes in short blocks, so that little padding follows the data.
  const int length = uint64_t(fileLength) <= uint64_t(sent) + 896 ? 128 : blockLength;
  uint8_t* data = block.bytes + kDataOffset;
  const int n = readBlock(data, length);
  if (n <= 0) return n;
  if (n < length) std::memset(data + n, kPadding, size_t(length - n));
  block.number = number;
  block.length = length;
  block.crc = crcRequested_;
  block.size = xmodem::FrameBlock(block.bytes, number, length, block.crc);
  return n;
}

void YmodemBatchSender::reportProgress(uint32_t sent, uint32_t fileLength) {
  if (TransferObserver* o = session_.observer()) o->progress(sent < fileLength ? sent : fileLength);
}

StepResult YmodemBatchSender::SendBlocks(uint32_t fileLength, int blockLength,
                                         const ReadData& readBlock) {
  firstBlock_ = true;
  FramedBlock* current = &frames_[0];
  FramedBlock* next = &frames_[1];
  int read = frameNextBlock(*current, 1, 0, fileLength, blockLength, readBlock);
  uint32_t sent = 0;  // bytes of the file in the blocks acknowledged
  for (int number = 1; read > 0; ++number) {
    const uint32_t before = sent;
    const uint32_t after = sent + uint32_t(current->length);
    // While this block crosses the line and the receiver checks it: the progress of the
    // one before, and the next block read and framed, so that nothing but the write
    // stands between this block's ACK and the next block.
    int nextRead = 0;
    const auto meanwhile = [&] {
      if (number > 1) reportProgress(before, fileLength);
      nextRead = frameNextBlock(*next, number + 1, after, fileLength, blockLength, readBlock);
    };
    if (sendFramed(*current, false, meanwhile) == StepResult::Failed) return StepResult::Failed;
    sent = after;
    read = nextRead;
    std::swap(current, next);
  }
  if (read < 0) return StepResult::Failed;
  if (sent > 0) reportProgress(sent, fileLength);
  return StepResult::Next;
}

StepResult YmodemBatchSender::SendEndOfFile(bool lastWord) {
  bool answered = false;
  const int tries = lastWord ? kLastWordTries : 10;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (noProgress()) return StepResult::Failed;
    // The EOT follows an ACK or a NAK, after which lrzsz's rx and rb discard their input.
    // The first one follows the last block's ACK as the blocks did theirs: at once, or
    // after the pause where a block was lost so (AwaitBlockAnswer waits it out). One
    // sent again follows a NAK (rb answers the first EOT with one, to be sure of it) or
    // a receiver that said nothing: it waits first, or rb throws every EOT away.
    if (attempt > 0 || lastByte_ != ACK) line_.Delay(kResendSettle);
    line_.Purge();
    line_.QueueByte(EOT);
    const LineByte c = ReplyWait(lastWord ? kLastWordAnswer : replyTimeout_);
    if (c == ACK) return StepResult::Next;
    if (c) answered = true;
  }
  if (lastWord && !answered) {
    session_.ReportDiagnostic("No answer to EOT");
    return StepResult::Skipped;
  }
  session_.ReportDiagnostic("No ACK on EOT");
  ending_ = Ending::RetriesExhausted;
  return StepResult::Failed;
}

StepResult YmodemBatchSender::EndBatch(const uint8_t* block0) {
  StepResult r = SendBlock(0, block0, 128, true);
  // A streamed block waits for no answer, so nothing has pushed it out yet.
  line_.FlushOutput();
  return r;
}

}  // namespace kestrel
