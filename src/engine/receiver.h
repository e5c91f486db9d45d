// The ZMODEM receiving side: answers the sender's ZRQINIT with ZRINIT, takes a batch of
// files into session.CurrentFolder (each written through "KESTRL_TEMP.TMP" in that
// folder, or its partial with resume on, then renamed or converted to its own name,
// with its time and read-only attribute), and ends at the sender's ZFIN. A transcript
// of line noise goes to the receive log.
//
// One Receiver per Engine. RunReceiver runs on the receive worker thread (the progress
// dialog's worker, or the command line's main thread); nothing else touches the state
// below while it runs. The user-interface thread only sets session.receiveCancel. The
// state that the protocol keeps between receives (the attention string, and
// nextHeaderType within a receive) lives here, not in globals.
//
// Failure is reported by outcome() (and failureReason()); inside, the protocol steps
// report a StepResult or WaitResult and the file operations a bool. Read and write
// failures of the frame layer arrive as read statuses and are retried here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/file_info.h"
#include "engine/file_type.h"
#include "engine/step_result.h"
#include "engine/zmodem.h"
#include "engine/receive_log.h"
#include "engine/receiver_resume.h"
#include "engine/transfer_outcome.h"
#include "platform/file_system.h"

namespace kestrel {

class Engine;

class Receiver {
 public:
  static constexpr int kFileBufferLength = 1024;  // data block and subpacket length
  static constexpr int kAttentionLength = 32;     // ZSINIT subpacket length
  static constexpr int kWriteBufferSize = 5120;
  static constexpr const char* kTempName = "KESTRL_TEMP.TMP";

  explicit Receiver(Engine& engine);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Receives a batch into session.CurrentFolder; the outcome is kept in outcome().
  // A cancel request (session.receiveCancel) runs the abort path.
  void RunReceiver();
  TransferOutcome outcome() const { return outcome_; }
  // Why the last receive failed, in words for a command-line user ("" when it did not,
  // or when the protocol alone failed).
  const std::string& failureReason() const { return failureReason_; }
  // Files of the last receive that the batch went on without: refused (ZSKIP) or kept
  // in the temporary file because the target is read-only.
  int filesNotStored() const { return filesNotStored_; }

  // The host path of the receive log. Empty: the default in the user's state folder.
  // Set by front ends that keep it elsewhere and by tests.
  std::string logPath;

  // What WaitForFile found: a file (its ZFILE block in fileBuffer), the sender's session
  // end (ZFIN, or a command answered), nothing at all, or a cancel.
  enum class WaitResult { File, SessionEnd, Nothing, Failed };

  // The protocol steps, public so that the tests can drive them one at a time.
  StepResult ReceiveBatch();   // Next or Failed
  WaitResult WaitForFile();
  StepResult ReceiveFiles();   // Next or Failed
  StepResult ReceiveFile();    // Done, Skipped or Failed
  // The ZFILE data block as received (length bytes). False: the file is refused.
  bool OpenReceivedFile(const uint8_t* block, int length);
  // False when the output file could not be written (a full disk).
  bool WriteReceivedData(const uint8_t* data, int count);
  // False when the file could not be stored under its name (failureReason() tells why).
  bool CloseReceivedFile();
  // Sends the attention string up to its first NUL: 0xDD a break, 0xDE a one-second
  // pause, any other byte written at once with a 1 ms pause after it.
  void SendAttention(const uint8_t* attention);
  void AcknowledgeFinish();

  // Read-only views for tests: the attention string kept from ZSINIT (up to its first
  // NUL), and the header WaitForFile sends next.
  const uint8_t* attention() const { return attention_; }
  FrameType nextHeaderType() const { return nextHeaderType_; }
  // Test hook: the type choices of a file about to be opened (the user's, then the
  // sender's ZFILE conversion), with the text conversion at its start.
  void SetFileChoicesForTest(FileType userChoice, int8_t conversion);

  bool outputOpen() const { return output_ != nullptr; }

 private:
  void closeOutputQuietly();
  bool flushWriteBuffer();
  bool putByte(uint8_t b) {
    writeBuffer_[writeCount_++] = b;
    return writeCount_ < kWriteBufferSize || flushWriteBuffer();
  }
  bool failClose(const std::string& why);
  void updateProgress(uint32_t received);
  int commandExchange();
  void sendZrinitOrRefusal();

  // Receiver state (see the protocol description in receiver.cpp).
  bool textForced_ = false;
  bool binaryForced_ = false;
  bool thisBinary_ = true;
  int8_t fileConversion_ = 0;
  int8_t fileManagement_ = 0;
  int8_t fileTransport_ = 0;
  uint8_t attention_[kAttentionLength + 2] = {};  // up to 33 bytes and a terminator
  uint8_t fileBuffer_[kFileBufferLength + 1] = {};
  int fileBlockLength_ = 0;  // bytes of the last ZFILE block in fileBuffer
  std::string displayName_;
  std::string finalPath_;
  std::string tempPath_;
  FileInfo info_;  // length, modification time and mode of the current file
  FileSystem::OpenMode openMode_ = FileSystem::OpenMode::CreateTruncate;
  LineEndStyle lineEndStyle_ = LineEndStyle::Unknown;  // as the first line end of the file
  uint8_t previousByte_ = 0;
  bool endOfTextSeen_ = false;
  FrameType nextHeaderType_ = FrameType::ZRINIT;  // what WaitForFile announces
  // Where WaitForFile is in the first exchange: its first ZRINIT still to go, sent and
  // its answer awaited (one stray header is then let pass), or past the first exchange.
  enum class InitState { Done, FirstZrinitDue, FirstZrinitSent };
  InitState initState_ = InitState::Done;

  Engine& engine_;
  TransferOutcome outcome_ = TransferOutcome::None;
  std::string failureReason_;
  int filesNotStored_ = 0;
  ReceiveLog log_;
  std::unique_ptr<File> output_;
  ReceiverResume resume_;    // the partial of the current file, when resume is on
  uint32_t startPosition_ = 0;  // where the current file's data start (0, or a partial's length)
  uint8_t writeBuffer_[kWriteBufferSize];
  int writeCount_ = 0;
  bool writeFailed_ = false;
  int writeError_ = 0;
};

}  // namespace kestrel
