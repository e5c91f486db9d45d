// The receiving side of XMODEM and YMODEM: blocks of 128 (SOH) or 1024 (STX) bytes,
// each checked (the CRC-16, or the 8-bit sum) and acknowledged.
//
//   XMODEM  receiver "C" (or NAK)   sender: blocks 1, 2, ...   EOT   receiver: ACK
//   YMODEM  receiver "C"   sender: block 0 (name, length, time, mode)   receiver: ACK, "C"
//           sender: blocks 1, 2, ...   EOT   receiver: NAK   EOT   receiver: ACK, "C"
//           ... the next block 0; an empty block 0 ends the batch
//
// Each file is stored through a temporary file as every received file is. XMODEM
// carries no name or length: the file goes under the request's outputName, and only
// the trailing Ctrl-Z bytes of its last block are taken for the sender's padding (a
// file that really ends in Ctrl-Z loses them; nothing before the last block is cut).
// YMODEM's data are cut at the length block 0 announces. The first requests ask for the
// CRC-16 ("C"); an XMODEM sender that does not answer them is asked with NAK in turn.
// A damaged block is asked for again (NAK) up to ten times in a row.
#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/receiver.h"
#include "engine/xmodem_blocks.h"

namespace kestrel {

using xmodem::ACK;
using xmodem::BlockRead;
using xmodem::CAN;
using xmodem::EOT;
using xmodem::NAK;
using xmodem::SOH;
using xmodem::STX;

namespace {

constexpr std::chrono::milliseconds kRequestInterval{3000};  // between requests
constexpr std::chrono::milliseconds kBlockWait{10000};       // for the next block's start
constexpr std::chrono::milliseconds kByteWait{1000};         // within a block
constexpr int kMaxErrors = 10;                               // in a row
constexpr int kCrcRequests = 3;  // "C" first; then NAK and "C" in turn (XMODEM)
// After the last ACK: the sender reads it and ends before our side of the line goes (a
// pseudo-terminal closed at once takes an answer still unread with it).
constexpr std::chrono::milliseconds kEndQuiet{500};
constexpr std::chrono::milliseconds kEndLimit{2000};

}  // namespace

StepResult Receiver::ReceiveBlocks(bool batch) {
  SessionContext& s = engine_.session();
  LineChannel& line = engine_.line();
  Clock& clock = engine_.clock();
  fileConversion_ = FileConversion::None;
  fileManagement_ = FileManagement::None;
  // Taking up a partial needs a receiver that asks for a position: neither can.
  request_.settings.resumeInterrupted = false;
  if (!batch) {
    // The name is ours, not a partner's: it is taken as it is.
    request_.settings.partnerNames = NameCode::Utf8;
    if (request_.outputName.empty()) request_.outputName = kXmodemName;
  }

  const int waitSeconds = senderWaitInEffect(request_.senderWaitSeconds);
  const uint64_t waitStart = clock.nowMs();
  bool crc = true;
  int requests = 0;
  auto request = [&] {
    crc = batch || requests < kCrcRequests || (requests - kCrcRequests) % 2 == 1;
    ++requests;
    line.WriteByteNow(crc ? 'C' : NAK);
  };

  bool awaitingHeader = batch;  // YMODEM's block 0 is due
  bool open = false;            // a file is open
  bool started = false;         // the sender has sent a good block
  bool eotAnswered = false;     // YMODEM: the file's first EOT was answered with NAK
  int expected = 1;
  int errors = 0;
  uint8_t block[xmodem::kLongBlock];
  uint8_t held[xmodem::kLongBlock];  // the last good block: written at the next one or EOT
  int heldLength = 0;
  uint32_t received = 0;  // bytes of the file taken (held included)
  int64_t written = 0;    // bytes of the file written

  auto fail = [&](TransferFailure::Kind kind, const std::string& why) {
    setFailure(kind, why, received);
    if (open) reportFile(FileOutcome::Failed, tempPath_, why);
    closeOutputQuietly();
    return StepResult::Failed;
  };
  // n bytes of the held block into the file; YMODEM's cut at the announced length.
  auto writeHeld = [&](int n) {
    if (batch && info_.hasInfo && info_.length >= 0 && n > info_.length - written)
      n = int(std::max<int64_t>(0, info_.length - written));
    written += n;
    if (n == 0 || WriteReceivedData(held, n)) return true;
    // What was written stays in the temporary file.
    const std::error_code error = writeError_;
    closeOutputQuietly();
    const bool full = isDiskFull(error);
    const std::string why = (full ? "Disk full: " : "Write error: ") + displayName_;
    failClose(why);
    setFailure(full ? TransferFailure::Kind::DiskFull : TransferFailure::Kind::WriteError, why,
               received);
    return false;
  };
  auto openXmodemFile = [&] {
    std::string info(request_.outputName);
    info.push_back('\0');
    return OpenReceivedFile(reinterpret_cast<const uint8_t*>(info.data()), int(info.size()));
  };
  auto startFile = [&] {
    open = true;
    expected = 1;
    heldLength = 0;
    received = 0;
    written = 0;
    eotAnswered = false;
    s.setVerbosity(2);
  };

  request();
  for (;;) {
    s.CheckCancel();
    const LineByte got = line.ReadByte(started ? kBlockWait : kRequestInterval);
    const int c = got ? int(*got) : -1;  // -1: the line stayed quiet
    if (c == SOH || c == STX) {
      const BlockRead b = xmodem::ReadBlockBody(line, uint8_t(c), crc, block, kByteWait);
      if (b.status != BlockRead::Status::Good) {
        // What is left of it goes before the NAK, so that the block comes again whole.
        line.DrainUntilQuiet(std::chrono::milliseconds(200), kByteWait);
        if (++errors >= kMaxErrors)
          return fail(TransferFailure::Kind::LineErrors,
                      "too many errors on the line at byte " + std::to_string(received) +
                          (open ? " of " + displayName_ : std::string()));
        line.WriteByteNow(NAK);
        continue;
      }
      errors = 0;
      if (awaitingHeader) {
        if (b.number != 0) {
          if (!started && b.number == 1) {
            result_.xmodemSender = true;
            return fail(TransferFailure::Kind::Protocol, "the partner sends XMODEM");
          }
          return fail(TransferFailure::Kind::Protocol,
                      "the sender's blocks are out of order (block " + std::to_string(b.number) +
                          " where a file's block 0 was due)");
        }
        started = true;
        line.WriteByteNow(ACK);
        if (block[0] == 0) {  // the empty block 0: the batch is over
          line.DrainUntilQuiet(kEndQuiet, kEndLimit);
          return StepResult::Next;
        }
        if (!OpenReceivedFile(block, b.length)) {
          // YMODEM has no way to refuse one file: the batch ends here, saying why.
          return fail(TransferFailure::Kind::FileNotStored,
                      "'" + displayName_ + "' " + openProblem_);
        }
        startFile();
        awaitingHeader = false;
        request();  // the data
        continue;
      }
      if (b.number == (expected & 0xFF)) {
        if (!open) {
          if (!openXmodemFile())
            return fail(TransferFailure::Kind::FileNotStored,
                        "'" + request_.outputName + "' " + openProblem_);
          startFile();
        }
        started = true;
        if (!writeHeld(heldLength)) return StepResult::Failed;
        std::memcpy(held, block, size_t(b.length));
        heldLength = b.length;
        received += uint32_t(b.length);
        ++expected;
        line.WriteByteNow(ACK);
        updateProgress(batch && info_.hasInfo && received > info_.length ? uint32_t(info_.length)
                                                                         : received);
        continue;
      }
      if (open && b.number == ((expected - 1) & 0xFF)) {
        // Our ACK was lost and the block came again (block 0 too, before the data).
        line.WriteByteNow(ACK);
        if (batch && b.number == 0) request();
        continue;
      }
      return fail(TransferFailure::Kind::Protocol,
                  "the sender's blocks are out of order (block " + std::to_string(b.number) +
                      " where " + std::to_string(expected & 0xFF) + " was due)");
    }
    if (c == EOT && !awaitingHeader) {
      if (batch && !eotAnswered) {
        // An EOT may be noise: a true one comes again.
        eotAnswered = true;
        line.WriteByteNow(NAK);
        continue;
      }
      // An XMODEM EOT before any block: an empty file.
      if (!open) {
        if (!openXmodemFile())
          return fail(TransferFailure::Kind::FileNotStored,
                      "'" + request_.outputName + "' " + openProblem_);
        startFile();
      }
      int length = heldLength;
      if (!(batch && info_.hasInfo))
        while (length > 0 && held[length - 1] == xmodem::kPadding) --length;
      if (!writeHeld(length)) return StepResult::Failed;
      line.WriteByteNow(ACK);
      updateProgress(uint32_t(written));
      open = false;
      if (!CloseReceivedFile()) return StepResult::Failed;
      if (!batch) {
        line.DrainUntilQuiet(kEndQuiet, kEndLimit);
        return StepResult::Next;
      }
      awaitingHeader = true;
      request();  // the next file's block 0
      continue;
    }
    if (c == CAN) {
      if (line.ReadByte(kByteWait) == CAN) return fail(TransferFailure::Kind::PartnerCancelled, "");
      continue;
    }
    if (c >= 0) continue;  // noise where a block should start
    // The line is quiet.
    if (!started) {
      if (waitSeconds != 0 && clock.nowMs() - waitStart >= uint64_t(waitSeconds) * 1000) {
        result_.noSender = true;
        return StepResult::Next;
      }
      request();
      continue;
    }
    if (++errors >= kMaxErrors)
      return fail(TransferFailure::Kind::PartnerSilent,
                  "the sender stopped answering at byte " + std::to_string(received) +
                      (open ? " of " + displayName_ : std::string()));
    if (awaitingHeader) request();
    else line.WriteByteNow(NAK);
  }
}

}  // namespace kestrel
