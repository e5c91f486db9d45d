// The YMODEM batch of the sender: what a session turns into when the partner answers
// the session start with NAK, "C" or "G" instead of a ZMODEM header.
//
//   block 0 (name and information) -> data blocks 1, 2, ... -> EOT -> next file ...
//   -> an empty block 0 ends the batch
//
// Blocks are 128 bytes (SOH) or 1024 bytes (STX), with the CRC-16 when the receiver
// asked with "C" or "G", else the 8-bit checksum. After "G" the blocks stream without
// waiting for ACK.
#include <cstring>

#include "engine/crc.h"
#include "engine/engine.h"
#include "engine/file_info_block.h"
#include "engine/sender.h"

namespace kestrel {

using namespace zm;

namespace {
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15;
constexpr uint8_t kPadding = 0x1A;
}  // namespace

// A reply byte: the output goes out first, then up to t tenths of a second (whole
// seconds, at least 2) for the answer. The byte, or ResultTimeout.
int Sender::replyWait(int tenths) {
  LineChannel& line = engine_.line;
  line.FlushOutput();
  int seconds = tenths / 10;
  if (seconds < 2) seconds = 2;
  return line.ReadByteMs(seconds * 1000);
}

// A YMODEM receiver may discard its input right after it has sent a request byte; a
// block that answered at once would be lost with it and cost the receiver's timeout.
void Sender::settleAfterRequest() { engine_.line.Delay(kRequestSettleMs); }

// Block `number` of `length` bytes (128 or 1024), up to 11 transmissions: kOk or kFail.
int Sender::sendYmodemBlock(int number, const uint8_t* data, int length, bool endOfBatch) {
  LineChannel& line = engine_.line;
  SessionContext& session = engine_.session;
  // The end of the batch gets a short wait: every file has been acknowledged already,
  // and a receiver may well leave without its last ACK reaching us (lrzsz's rb flushes
  // its output when it exits).
  const int timeout = endOfBatch ? kBatchEndAnswerTenths : engine_.zmodem.receiveTimeout;

  for (int transmission = 0; transmission < 11; ++transmission) {
    session.CheckCancel();
    line.QueueByte(length == 1024 ? STX : SOH);
    line.QueueByte(static_cast<uint8_t>(number));
    line.QueueByte(static_cast<uint8_t>(~number));
    for (int i = 0; i < length; ++i) line.QueueByte(data[i]);
    if (crcRequested) {
      uint16_t crc = crc::Crc16(data, static_cast<size_t>(length));
      line.QueueByte(static_cast<uint8_t>(crc >> 8));
      line.QueueByte(static_cast<uint8_t>(crc));
    } else {
      uint8_t sum = 0;
      for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
      line.QueueByte(sum);
    }

    if (streaming) {
      firstBlock = false;
      return kOk;
    }

    int c = replyWait(timeout);
    bool listening = false;
    switch (c) {
      case ACK:
        firstBlock = false;
        lastByte = c;
        // Some receivers (lrzsz's rb) also discard their input right after each ACK.
        line.Delay(kAckSettleMs);
        return kOk;
      case NAK:
        session.ReportDiagnostic("NAK on sector");
        lastByte = c;
        continue;
      case 'C':
        if (firstBlock) crcRequested = true;
        session.ReportDiagnostic("NAK on sector");
        lastByte = c;
        continue;
      case ResultTimeout:
        if (endOfBatch) return kOk;
        session.ReportDiagnostic("Timeout on sector ACK");
        continue;
      case CAN:
        if (lastByte == CAN) {
          session.ReportDiagnostic("Cancelled");
          return kFail;
        }
        listening = true;
        break;
      default:
        session.ReportDiagnostic("Error S2");
        listening = true;
        break;
    }
    lastByte = c;

    // Something unexpected: listen until the receiver says what it wants.
    while (listening) {
      c = replyWait(timeout);
      if (c == ResultTimeout) break;
      if (c == NAK) {
        session.ReportDiagnostic("NAK on sector");
        lastByte = c;
        break;
      }
      if (c == 'C') {
        if (firstBlock) crcRequested = true;
        session.ReportDiagnostic("NAK on sector");
        lastByte = c;
        break;
      }
      if (c == CAN && lastByte == CAN) {
        session.ReportDiagnostic("Cancelled");
        return kFail;
      }
      lastByte = c;
    }
  }
  session.ReportDiagnostic("Retry Count Exceeded");
  return kFail;
}

// The file's data after its block 0 was accepted: kOk or kFail.
int Sender::ymodemDataPhase() {
  SessionContext& session = engine_.session;
  LineChannel& line = engine_.line;
  const int timeout = engine_.zmodem.receiveTimeout;

  firstBlock = true;
  // Only 128 and 1024 are YMODEM block lengths; a length a ZMODEM session left behind
  // (256, 512) goes as 1024.
  int length = blockLength > 128 ? 1024 : 128;

  // The receiver asks for the data with NAK, "C" or "G" (or says nothing).
  for (;;) {
    int c = replyWait(timeout);
    if (c == NAK) settleAfterRequest();
    if (c == NAK || c == ResultTimeout) break;
    if (c == 'C' || c == 'G') {
      crcRequested = true;
      settleAfterRequest();
      break;
    }
    if (c == CAN) {
      session.ReportDiagnostic("Receiver CANcelled");
      return kFail;
    }
  }

  int number = 1;
  uint32_t sent = 0;
  for (;;) {
    // The tail goes in short blocks, so that little padding follows the data.
    if (uint64_t(fileLength) <= uint64_t(sent) + 896) length = 128;
    int n = readBlock(transmit_, length);
    if (n < 0) {
      fileFailed("cannot be read");
      return kFail;
    }
    if (n == 0) break;
    if (n < length) std::memset(transmit_ + n, kPadding, length - n);
    if (sendYmodemBlock(number, transmit_, length) == kFail) return kFail;
    ++number;
    sent += static_cast<uint32_t>(length);
    if (ProgressDisplay* d = session.display())
      d->SetProgress(static_cast<int32_t>(sent < fileLength ? sent : fileLength));
  }
  closeFile();

  for (int attempt = 0; attempt < 10; ++attempt) {
    line.Purge();
    line.QueueByte(EOT);
    if (replyWait(timeout) == ACK) return kOk;
  }
  session.ReportDiagnostic("No ACK on EOT");
  return kFail;
}

// The end of a YMODEM batch: the next session-start wait answered with an empty block 0
// (its information fields still those of the last file). kOk or kFail.
int Sender::ymodemBatchEnd() {
  ZmodemState& zs = engine_.zmodem;
  SessionContext& session = engine_.session;
  if (ProgressDisplay* d = session.display()) d->SetFileName("");
  session.ReportStatus("wait ZRINIT");
  if (sessionStartWait() == kFail) return kFail;
  if (zs.zmodemSeen) {
    // A ZMODEM receiver after all (the batch was empty): end it the ZMODEM way.
    sessionEnd();
    return kOk;
  }
  // An empty name; the information fields are those of the last file.
  uint8_t block[kFileInfoBufferSize];
  BuildFileInfoBlock(block, "", fileLength, AnnouncedUnixTime(lastWriteTime), (attributes & kAttrReadOnly) != 0);
  int r = sendYmodemBlock(0, block, 128, true);
  // A streamed block waits for no answer, so nothing has pushed it out yet.
  engine_.line.FlushOutput();
  return r;
}

}  // namespace kestrel
