// The YMODEM batch of the sender: what a session turns into when the partner answers
// the session start with NAK, "C" or "G" instead of a ZMODEM header.
//
//   block 0 (name and information) -> data blocks 1, 2, ... -> EOT -> next file ...
//   -> an empty block 0 ends the batch
//
// Blocks are 128 bytes (SOH) or 1024 bytes (STX), with the CRC-16 when the receiver
// asked with "C" or "G", else the 8-bit checksum. After "G" the blocks stream without
// waiting for ACK; the receiver's CAN CAN still ends the stream between two blocks.
// Otherwise each block waits for its ACK, and the next block is read and framed while
// the receiver checks the one before: it goes out in one write as soon as the ACK is in.
//
// Owned by the Sender and run on its thread. The request state (CRC, streaming, the
// previous reply byte) is kept from the session start to the end of the batch. Failures
// are reported as StepResult::Failed, with a diagnostic on the status line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/line_channel.h"
#include "engine/no_progress_watch.h"
#include "engine/session_context.h"
#include "engine/step_result.h"
#include "engine/xmodem_blocks.h"

namespace kestrel {

class YmodemBatchSender {
 public:
  // How a receiver asks for YMODEM at the session start.
  enum class Request { Checksum, Crc, Streaming };

  YmodemBatchSender(LineChannel& line, SessionContext& session) : line_(line), session_(session) {}

  // A new session: no request seen yet; replies are awaited up to replyTimeout. An
  // acknowledged block is progress for the watch (not owned; may be null), other bytes
  // are counted as chatter, and a step fails once it has expired.
  void StartSession(LineChannel::Tenths replyTimeout, NoProgressWatch* watch = nullptr);

  // A reply byte: the output goes out first, then up to the timeout (whole seconds, at
  // least 2) for the answer. The byte, or no value when the receiver said nothing.
  LineByte ReplyWait(LineChannel::Tenths timeout);
  // The receiver's request at the session start, as ReplyWait, noting whether it was
  // already waiting when the sender first looked: the byte itself, or behind what the
  // receiver said before it (see settleAfterRequest).
  LineByte RequestWait(LineChannel::Tenths timeout);
  // The file's data as readBlock gives them: up to n bytes into the buffer, the count,
  // 0 at the end of the file, negative when it cannot be read (it says why itself).
  using ReadData = std::function<int(uint8_t*, int)>;
  // The reply byte seen before the current one (for the CAN CAN rule).
  int lastReply() const { return lastByte_; }
  // Why the last step failed: the receiver's cancel (CAN), a block or EOT that was
  // never acknowledged, or a receiver that kept talking without taking a block for the
  // watch's limit. None again at StartSession.
  enum class Ending { None, ReceiverCancelled, RetriesExhausted, NoProgress };
  Ending ending() const { return ending_; }
  void setLastReply(int b) { lastByte_ = b; }

  // The receiver asked for YMODEM at the session start (the last RequestWait's byte).
  void Accept(Request request);

  // Block `number` of `length` bytes (128 or 1024), up to 11 transmissions. The end of
  // the batch takes a short wait and no answer as an answer.
  StepResult SendBlock(int number, const uint8_t* data, int length, bool endOfBatch = false);

  // The data of a file whose block 0 was accepted. blockLength is the length the session
  // uses; the blocks are 1024 bytes when it is longer than 128 or the receiver asked for
  // the CRC, and 128 bytes once no more than 896 bytes of the file are left.
  StepResult SendData(uint32_t fileLength, int blockLength, const ReadData& readBlock);
  // The parts of SendData: the receiver's request for the data, then the blocks of
  // blockLength bytes (128 or 1024; 128 once no more than 896 bytes are left) numbered
  // from 1. XMODEM has no block 0 and sends the blocks after the session-start request.
  StepResult AwaitDataRequest();
  // XMODEM: the data of its one file right after the session-start request (no block 0,
  // no request of its own), in the block length SendData would choose.
  StepResult SendXmodemData(uint32_t fileLength, int blockLength, const ReadData& readBlock) {
    return SendBlocks(fileLength, dataBlockLength(blockLength), readBlock);
  }
  StepResult SendBlocks(uint32_t fileLength, int blockLength, const ReadData& readBlock);
  // EOT until the receiver acknowledges it: Next, or Failed. The first EOT follows the
  // last block's ACK as a block would (see kAckSettle); one sent again waits first
  // (kResendSettle).
  // lastWord: the EOT ends
  // the session (XMODEM), and the receiver may leave at once: an XMODEM receiver that
  // ends as it answers can flush its ACK off the line as it restores its terminal (lrzsz's
  // rx does). Then a few short waits without any answer end the file as done: Skipped.
  StepResult SendEndOfFile(bool lastWord = false);
  // The empty block 0 that ends the batch (its information fields as given), flushed.
  StepResult EndBatch(const uint8_t* block0);

 private:
  // One block as it goes on the line, framed whole.
  struct FramedBlock {
    uint8_t bytes[xmodem::kMaxFramedBlock];
    int size = 0;    // on the line
    int length = 0;  // data bytes
    int number = 0;
    bool crc = false;
  };
  // The file's block `number` read into `block` and framed, `sent` bytes of the file
  // being in the blocks before it: the count read, 0 at the end of the file, negative
  // when it cannot be read.
  int frameNextBlock(FramedBlock& block, int number, uint32_t sent, uint32_t fileLength,
                     int blockLength, const ReadData& readBlock);
  // A framed block, up to 11 transmissions; meanwhile (may be empty) runs once, after
  // the first transmission has been written and before its answer is read.
  StepResult sendFramed(FramedBlock& block, bool endOfBatch,
                        const std::function<void()>& meanwhile);
  void reportProgress(uint32_t sent, uint32_t fileLength);
  // What the receiver said to a block.
  enum class BlockAnswer { Taken, Again, Cancelled };
  // One answer to a block (no answer at the end of the batch is taken as one).
  BlockAnswer AwaitBlockAnswer(LineChannel::Tenths timeout, bool endOfBatch);
  // After an unexpected byte: the receiver's next request, or a quiet line.
  BlockAnswer ListenForRequest(LineChannel::Tenths timeout);
  // NAK or "C": the block again (and "C" before the file's first ACK asks for the CRC).
  void NoteRepeatRequest(int c);
  // The receiver's two CANs in a row.
  BlockAnswer CancelledByReceiver();
  // Streaming: whatever the receiver said meanwhile, read without waiting; true when it
  // was CAN CAN.
  bool cancelWhileStreaming();
  // A YMODEM receiver may discard its input right after it has sent a request byte; a
  // block that answered at once would be lost with it and cost the receiver's timeout.
  // The discard follows the request within a millisecond (lrzsz's rx and rb: the same
  // pattern as after an ACK); kRequestSettle covers that with room to spare, and a
  // YMODEM batch pays it twice a file (block 0, then the data), so it is kept short.
  // A request that was already waiting when the sender first looked, alone or behind
  // the receiver's own words (the receiver started first, as a user starts a
  // bootloader's loadx or rx before the sender, and the bootloader prints a line) was
  // written before the sender listened, nearly always long enough before for that
  // discard to be over: the block answers it at once. Should the block be lost all the
  // same, the receiver asks again and the block goes again after kResendSettle.
  void settleAfterRequest();
  // A block that followed an ACK was lost: the pause after each ACK starts or doubles.
  void lengthenAckSettle();
  // Only 128 and 1024 are block lengths (see SendData).
  int dataBlockLength(int blockLength) const {
    return (blockLength > 128 || crcRequested_) ? 1024 : 128;
  }
  // The watch has run out: the step ends with NoProgress (true).
  bool noProgress();
  void noise() {
    if (watch_) watch_->noise();
  }
  static constexpr LineChannel::Tenths kBatchEndAnswer{30};
  static constexpr std::chrono::milliseconds kDataRequestWait{1000};
  static constexpr LineChannel::Tenths kLastWordAnswer{30};
  static constexpr int kLastWordTries = 3;
  static constexpr std::chrono::milliseconds kRequestSettle{10};
  // lrzsz's rx and rb discard their input right after each ACK they write; a block that
  // follows the ACK at once (a program on a pseudo-terminal, nothing between) can be
  // thrown away with it, and the receiver asks again only seconds later. Receivers that
  // lose nothing get the next block at once; once a block that followed its ACK was
  // lost, each ACK is followed by a pause for the rest of the session: kAckSettle, twice
  // as long after each further such loss (a loaded machine's receiver discards later),
  // up to kResendSettle.
  static constexpr std::chrono::milliseconds kAckSettle{2};
  // An EOT and a block sent again (after a NAK, which those receivers follow with the
  // same discard, or after no answer) wait this long: a resend is rare, and losing it
  // too costs the receiver's timeout of seconds.
  static constexpr std::chrono::milliseconds kResendSettle{10};

  LineChannel& line_;
  SessionContext& session_;
  LineChannel::Tenths replyTimeout_{600};
  bool crcRequested_ = false;               // CRC-16 instead of the 8-bit checksum
  bool streaming_ = false;                  // "G": no ACK awaited per block
  bool firstBlock_ = false;                 // no block of this file acknowledged yet
  std::chrono::milliseconds ackSettle_{0};  // the pause after each ACK (see kAckSettle)
  bool listened_ = false;                   // RequestWait has looked at the line this session
  bool waitedForLine_ = false;              // a wait of this session found the line empty
  bool requestWasWaiting_ = false;          // its byte was in hand before any such wait
  FramedBlock frames_[2];                   // the block on the line and the next one
  int lastByte_ = 0;                        // previous reply byte, for the CAN CAN rule
  Ending ending_ = Ending::None;
  NoProgressWatch* watch_ = nullptr;
};

}  // namespace kestrel
