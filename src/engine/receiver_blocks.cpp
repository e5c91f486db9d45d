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
  fileConversion_ = FileConversion::None;
  fileManagement_ = FileManagement::None;
  // Taking up a partial needs a receiver that asks for a position: neither can.
  request_.settings.resumeInterrupted = false;
  if (!batch) {
    // The name is ours, not a partner's: it is taken as it is.
    request_.settings.partnerNames = NameCode::Utf8;
    if (request_.outputName.empty()) request_.outputName = kXmodemName;
  }
  blocks_ = BlockState{};
  blocks_.batch = batch;
  blocks_.awaitingHeader = batch;

  const int waitSeconds = senderWaitInEffect(request_.senderWaitSeconds);
  const uint64_t waitStart = engine_.clock().nowMs();
  LineChannel& line = engine_.line();
  requestBlock();
  int previous = -1;  // the byte read before this one, -1 for none
  for (;;) {
    engine_.session().CheckCancel();
    const LineByte got = line.ReadByte(blocks_.started ? kBlockWait : kRequestInterval);
    BlockStep step = BlockStep::KeepReading;
    if (!got) {
      step = blocksQuiet(waitSeconds, waitStart);
    } else if (*got == SOH || *got == STX) {
      step = takeBlock(*got);
    } else if (*got == EOT && !blocks_.awaitingHeader) {
      step = takeEndOfFile();
    } else if (*got == CAN) {
      const LineByte next = line.ReadByte(kByteWait);
      if (next == CAN) step = failBlocks(TransferFailure::Kind::PartnerCancelled, "");
      else if (next && zmodemHeaderStart(previous, *next)) step = zmodemSender();
    }
    // Any other byte is noise where a block should start.
    if (got) previous = *got;
    if (step == BlockStep::Next) return StepResult::Next;
    if (step == BlockStep::Failed) return StepResult::Failed;
  }
}

// ZPAD, ZDLE (the byte CAN is) and a header's format byte: what a ZMODEM sender says
// first, while it asks for a ZMODEM receiver. Only before the first block: later on it
// is noise like any other.
bool Receiver::zmodemHeaderStart(int before, uint8_t after) const {
  return !blocks_.started && before == '*' && (after == 'A' || after == 'B' || after == 'C');
}

// A ZMODEM sender waits for a ZMODEM receiver that will not come: the cancel sequence
// that follows the failure stops it, and the front end says how to receive it.
Receiver::BlockStep Receiver::zmodemSender() {
  result_.senderProtocol = TransferProtocol::Zmodem;
  return failBlocks(TransferFailure::Kind::Protocol, "the partner sends ZMODEM");
}

// "C" asks for the CRC-16, NAK for the sum. A YMODEM receiver always asks for the CRC;
// an XMODEM one turns to NAK after kCrcRequests and then takes them in turn.
void Receiver::requestBlock() {
  BlockState& b = blocks_;
  b.crc = b.batch || b.requests < kCrcRequests || (b.requests - kCrcRequests) % 2 == 1;
  ++b.requests;
  engine_.line().WriteByteNow(b.crc ? 'C' : NAK);
}

std::string Receiver::blockPlace() const {
  return blocks_.open ? " of " + displayName_ : std::string();
}

Receiver::BlockStep Receiver::failBlocks(TransferFailure::Kind kind, const std::string& why) {
  setFailure(kind, why, blocks_.received);
  if (blocks_.open) reportFile(FileOutcome::Failed, tempPath_, why);
  closeOutputQuietly();
  return BlockStep::Failed;
}

// n bytes of the held block into the file; YMODEM's data are cut at the announced length.
bool Receiver::writeHeldBlock(int n) {
  BlockState& b = blocks_;
  if (b.batch && info_.hasInfo && info_.length >= 0 && n > info_.length - b.written)
    n = int(std::max<int64_t>(0, info_.length - b.written));
  b.written += n;
  if (n == 0 || WriteReceivedData(b.held, n)) return true;
  // What was written stays in the temporary file.
  const std::error_code error = writeError_;
  closeOutputQuietly();
  const bool full = isDiskFull(error);
  const std::string why = (full ? "Disk full: " : "Write error: ") + displayName_;
  failClose(why);
  setFailure(full ? TransferFailure::Kind::DiskFull : TransferFailure::Kind::WriteError, why,
             b.received);
  return false;
}

// XMODEM names no file: the request's output name stands in for block 0.
bool Receiver::openXmodemFile() {
  std::string info(request_.outputName);
  info.push_back('\0');
  return OpenReceivedFile(reinterpret_cast<const uint8_t*>(info.data()), int(info.size()));
}

void Receiver::startBlockFile() {
  BlockState& b = blocks_;
  b.open = true;
  b.expected = 1;
  b.heldLength = 0;
  b.received = 0;
  b.written = 0;
  b.eotAnswered = false;
  engine_.session().setVerbosity(2);
}

Receiver::BlockStep Receiver::takeBlock(uint8_t start) {
  BlockState& b = blocks_;
  LineChannel& line = engine_.line();
  uint8_t block[xmodem::kLongBlock];
  const BlockRead read = xmodem::ReadBlockBody(line, start, b.crc, block, kByteWait);
  if (read.status != BlockRead::Status::Good) {
    // What is left of it goes before the NAK, so that the block comes again whole.
    line.DrainUntilQuiet(std::chrono::milliseconds(200), kByteWait);
    if (++b.errors >= kMaxErrors)
      return failBlocks(
          TransferFailure::Kind::LineErrors,
          "too many errors on the line at byte " + std::to_string(b.received) + blockPlace());
    line.WriteByteNow(NAK);
    return BlockStep::KeepReading;
  }
  b.errors = 0;
  if (b.awaitingHeader) return takeBlockZero(block, read.number, read.length);
  return takeDataBlock(block, read.number, read.length);
}

// YMODEM's block 0: the next file's name, length and time, or empty at the batch's end.
Receiver::BlockStep Receiver::takeBlockZero(const uint8_t* block, int number, int length) {
  BlockState& b = blocks_;
  LineChannel& line = engine_.line();
  if (number != 0) {
    if (!b.started && number == 1) {
      result_.senderProtocol = TransferProtocol::Xmodem;
      return failBlocks(TransferFailure::Kind::Protocol, "the partner sends XMODEM");
    }
    return failBlocks(TransferFailure::Kind::Protocol,
                      "the sender's blocks are out of order (block " + std::to_string(number) +
                          " where a file's block 0 was due)");
  }
  b.started = true;
  line.WriteByteNow(ACK);
  if (block[0] == 0) {  // the empty block 0: the batch is over
    line.DrainUntilQuiet(kEndQuiet, kEndLimit);
    return BlockStep::Next;
  }
  if (!OpenReceivedFile(block, length)) {
    // YMODEM has no way to refuse one file: the batch ends here, saying why.
    return failBlocks(TransferFailure::Kind::FileNotStored,
                      "'" + displayName_ + "' " + openProblem_);
  }
  startBlockFile();
  b.awaitingHeader = false;
  requestBlock();  // the data
  answered();
  return BlockStep::KeepReading;
}

Receiver::BlockStep Receiver::takeDataBlock(const uint8_t* block, int number, int length) {
  BlockState& b = blocks_;
  static_assert(sizeof b.held == xmodem::kLongBlock);
  LineChannel& line = engine_.line();
  if (!b.batch && !b.started && number == 0) {
    // Block 0 first: a YMODEM sender's name and length, where XMODEM starts with block 1.
    result_.senderProtocol = TransferProtocol::Ymodem;
    return failBlocks(TransferFailure::Kind::Protocol, "the partner sends YMODEM");
  }
  if (number == (b.expected & 0xFF)) {
    if (!b.open) {
      if (!openXmodemFile())
        return failBlocks(TransferFailure::Kind::FileNotStored,
                          "'" + request_.outputName + "' " + openProblem_);
      startBlockFile();
    }
    b.started = true;
    if (!writeHeldBlock(b.heldLength)) return BlockStep::Failed;
    std::memcpy(b.held, block, size_t(length));
    b.heldLength = length;
    b.received += uint32_t(length);
    ++b.expected;
    line.WriteByteNow(ACK);
    updateProgress(b.batch && info_.hasInfo && b.received > info_.length ? uint32_t(info_.length)
                                                                         : b.received);
    return BlockStep::KeepReading;
  }
  if (b.open && number == ((b.expected - 1) & 0xFF)) {
    // Our ACK was lost and the block came again (block 0 too, before the data).
    line.WriteByteNow(ACK);
    if (b.batch && number == 0) requestBlock();
    return BlockStep::KeepReading;
  }
  return failBlocks(TransferFailure::Kind::Protocol,
                    "the sender's blocks are out of order (block " + std::to_string(number) +
                        " where " + std::to_string(b.expected & 0xFF) + " was due)");
}

Receiver::BlockStep Receiver::takeEndOfFile() {
  BlockState& b = blocks_;
  LineChannel& line = engine_.line();
  if (b.batch && !b.eotAnswered) {
    // An EOT may be noise: a true one comes again.
    b.eotAnswered = true;
    line.WriteByteNow(NAK);
    return BlockStep::KeepReading;
  }
  // An XMODEM EOT before any block: an empty file.
  if (!b.open) {
    if (!openXmodemFile())
      return failBlocks(TransferFailure::Kind::FileNotStored,
                        "'" + request_.outputName + "' " + openProblem_);
    startBlockFile();
  }
  int length = b.heldLength;
  if (!(b.batch && info_.hasInfo))
    while (length > 0 && b.held[length - 1] == xmodem::kPadding) --length;
  if (!writeHeldBlock(length)) return BlockStep::Failed;
  line.WriteByteNow(ACK);
  updateProgress(uint32_t(b.written));
  b.open = false;
  if (!CloseReceivedFile()) return BlockStep::Failed;
  answered();  // the EOT's ACK went before the close
  if (!b.batch) {
    line.DrainUntilQuiet(kEndQuiet, kEndLimit);
    return BlockStep::Next;
  }
  b.awaitingHeader = true;
  requestBlock();  // the next file's block 0
  return BlockStep::KeepReading;
}

// The line stayed quiet: before the first block, ask again until the wait for a sender
// runs out; after it, ask again up to kMaxErrors times in a row.
Receiver::BlockStep Receiver::blocksQuiet(int waitSeconds, uint64_t waitStart) {
  BlockState& b = blocks_;
  if (!b.started) {
    if (waitSeconds != 0 && engine_.clock().nowMs() - waitStart >= uint64_t(waitSeconds) * 1000) {
      result_.noSender = true;
      return BlockStep::Next;
    }
    requestBlock();
    return BlockStep::KeepReading;
  }
  if (++b.errors >= kMaxErrors)
    return failBlocks(
        TransferFailure::Kind::PartnerSilent,
        "the sender stopped answering at byte " + std::to_string(b.received) + blockPlace());
  if (b.awaitingHeader) requestBlock();
  else engine_.line().WriteByteNow(NAK);
  return BlockStep::KeepReading;
}

}  // namespace kestrel
