// The YMODEM batch of the sender (see ymodem_batch_sender.h).
#include "engine/ymodem_batch_sender.h"

#include <cstring>

#include "engine/crc.h"
#include "engine/zmodem.h"

namespace kestrel {

using namespace zm;

namespace {
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15;
constexpr uint8_t kPadding = 0x1A;
}  // namespace

void YmodemBatchSender::StartSession(LineChannel::Tenths replyTimeout) {
  replyTimeout_ = replyTimeout;
  // The request of an earlier session says nothing about this partner.
  crcRequested_ = false;
  streaming_ = false;
  ending_ = Ending::None;
}

int YmodemBatchSender::ReplyWait(LineChannel::Tenths timeout) {
  LineChannel& line = line_;
  line.FlushOutput();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  if (seconds < std::chrono::seconds(2)) seconds = std::chrono::seconds(2);
  return line.ReadByte(seconds);
}

void YmodemBatchSender::settleAfterRequest() { line_.Delay(kRequestSettle); }

void YmodemBatchSender::Accept(Request request) {
  if (request == Request::Streaming) streaming_ = true;
  if (request != Request::Checksum) crcRequested_ = true;
  settleAfterRequest();
}

StepResult YmodemBatchSender::SendBlock(int number, const uint8_t* data, int length, bool endOfBatch) {
  LineChannel& line = line_;
  SessionContext& session = session_;
  // The end of the batch gets a short wait: every file has been acknowledged already,
  // and a receiver may well leave without its last ACK reaching us (lrzsz's rb flushes
  // its output when it exits).
  const LineChannel::Tenths timeout = endOfBatch ? kBatchEndAnswer : replyTimeout_;

  for (int transmission = 0; transmission < 11; ++transmission) {
    session.CheckCancel();
    line.QueueByte(length == 1024 ? STX : SOH);
    line.QueueByte(static_cast<uint8_t>(number));
    line.QueueByte(static_cast<uint8_t>(~number));
    for (int i = 0; i < length; ++i) line.QueueByte(data[i]);
    if (crcRequested_) {
      uint16_t crc = crc::Crc16(data, static_cast<size_t>(length));
      line.QueueByte(static_cast<uint8_t>(crc >> 8));
      line.QueueByte(static_cast<uint8_t>(crc));
    } else {
      uint8_t sum = 0;
      for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
      line.QueueByte(sum);
    }

    if (streaming_) {
      firstBlock_ = false;
      return StepResult::Next;
    }

    int c = ReplyWait(timeout);
    bool listening = false;
    switch (c) {
      case ACK:
        firstBlock_ = false;
        lastByte_ = c;
        // Some receivers (lrzsz's rb) also discard their input right after each ACK.
        line.Delay(kAckSettle);
        return StepResult::Next;
      case NAK:
        session.ReportDiagnostic("NAK on sector");
        lastByte_ = c;
        continue;
      case 'C':
        if (firstBlock_) crcRequested_ = true;
        session.ReportDiagnostic("NAK on sector");
        lastByte_ = c;
        continue;
      case ResultTimeout:
        if (endOfBatch) return StepResult::Next;
        session.ReportDiagnostic("Timeout on sector ACK");
        continue;
      case CAN:
        if (lastByte_ == CAN) {
          session.ReportDiagnostic("Cancelled");
          ending_ = Ending::ReceiverCancelled;
          return StepResult::Failed;
        }
        listening = true;
        break;
      default:
        session.ReportDiagnostic("Error S2");
        listening = true;
        break;
    }
    lastByte_ = c;

    // Something unexpected: listen until the receiver says what it wants.
    while (listening) {
      c = ReplyWait(timeout);
      if (c == ResultTimeout) break;
      if (c == NAK) {
        session.ReportDiagnostic("NAK on sector");
        lastByte_ = c;
        break;
      }
      if (c == 'C') {
        if (firstBlock_) crcRequested_ = true;
        session.ReportDiagnostic("NAK on sector");
        lastByte_ = c;
        break;
      }
      if (c == CAN && lastByte_ == CAN) {
        session.ReportDiagnostic("Cancelled");
        ending_ = Ending::ReceiverCancelled;
        return StepResult::Failed;
      }
      lastByte_ = c;
    }
  }
  session.ReportDiagnostic("Retry Count Exceeded");
  ending_ = Ending::RetriesExhausted;
  return StepResult::Failed;
}

StepResult YmodemBatchSender::SendData(uint32_t fileLength, int blockLength, uint8_t* buffer,
                                       const std::function<int(uint8_t*, int)>& readBlock) {
  SessionContext& session = session_;
  const LineChannel::Tenths timeout = replyTimeout_;

  firstBlock_ = true;
  // Only 128 and 1024 are YMODEM block lengths; a length a ZMODEM session left behind
  // (256, 512) goes as 1024.
  int length = blockLength > 128 ? 1024 : 128;

  // The receiver asks for the data with NAK, "C" or "G" (or says nothing).
  for (;;) {
    int c = ReplyWait(timeout);
    if (c == NAK) settleAfterRequest();
    if (c == NAK || c == ResultTimeout) break;
    if (c == 'C' || c == 'G') {
      crcRequested_ = true;
      settleAfterRequest();
      break;
    }
    if (c == CAN) {
      session.ReportDiagnostic("Receiver CANcelled");
      ending_ = Ending::ReceiverCancelled;
      return StepResult::Failed;
    }
  }

  int number = 1;
  uint32_t sent = 0;
  for (;;) {
    // The tail goes in short blocks, so that little padding follows the data.
    if (uint64_t(fileLength) <= uint64_t(sent) + 896) length = 128;
    int n = readBlock(buffer, length);
    if (n < 0) return StepResult::Failed;
    if (n == 0) break;
    if (n < length) std::memset(buffer + n, kPadding, length - n);
    if (SendBlock(number, buffer, length) == StepResult::Failed) return StepResult::Failed;
    ++number;
    sent += static_cast<uint32_t>(length);
    if (TransferObserver* o = session.observer())
      o->progress(sent < fileLength ? sent : fileLength);
  }
  return StepResult::Next;
}

StepResult YmodemBatchSender::SendEndOfFile() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    line_.Purge();
    line_.QueueByte(EOT);
    if (ReplyWait(replyTimeout_) == ACK) return StepResult::Next;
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
