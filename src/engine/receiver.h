// The ZMODEM receiving side: answers the sender's ZRQINIT with ZRINIT, takes a batch of
// files into session.CurrentFolder (each written through "KESTRL_TEMP.TMP" in that
// folder, or its partial with resume on, then renamed or converted to its own name,
// with its time and read-only attribute), and ends at the sender's ZFIN. A transcript
// of line noise goes to the receive log.
//
// The temporary file is always a new regular file created for this file (a name of its
// own beside the received ones: KESTRL_TEMP.TMP, else KESTRL_TEMP1.TMP, ...); whatever
// already lies at such a name is left alone.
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

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/file_info.h"
#include "engine/file_type.h"
#include "engine/step_result.h"
#include "engine/zmodem.h"
#include "engine/receive_log.h"
#include "engine/session_context.h"
#include "engine/receiver_resume.h"
#include "engine/transfer_outcome.h"
#include "platform/file_system.h"

namespace kestrel {

class Engine;

class Receiver {
 public:
  // The longest data subpacket taken (ZFILE block, file data, command): senders may use
  // up to 8 KiB ("ZMODEM-8k"); a longer one is an error.
  static constexpr int kMaxSubpacketLength = 8192;
  static constexpr int kAttentionLength = 32;     // ZSINIT subpacket length
  static constexpr int kWriteBufferSize = 5120;
  static constexpr const char* kTempName = "KESTRL_TEMP.TMP";
  // The most an attention string may pause the line each time it is sent (its pause and
  // break bytes and the short pause after each byte).
  static constexpr std::chrono::milliseconds kAttentionPauseBudget{1000};
  // Data past a file's announced size that is still taken (senders that convert line
  // ends may send up to twice the size): beyond twice the size and this, the file fails.
  static constexpr int64_t kExcessAllowance = 64 * 1024;
  // ZDATA headers at a position we cannot use, taken quietly before asking again.
  static constexpr int kStaleHeadersBeforeAsking = 4;
  // Tries for each position lost, the file's first included: on a noisy line its first
  // subpacket is no likelier to cross whole than any other.
  static constexpr int kTriesPerPosition = 20;
  // The longest name a file system takes (bytes of one component).
  static constexpr size_t kMaxNameBytes = 255;
  // Temporary names tried: KESTRL_TEMP.TMP, then KESTRL_TEMP1.TMP ...
  static constexpr int kTemporaryNames = 100;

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
  // The last receive ended without a sender: no header came within the wait.
  bool noSenderStarted() const { return noSenderStarted_; }

  // How long the first wait looks for a sender: negative, the designed attempts (five
  // ZRINITs, one receive timeout each); 0, until cancelled; else about this many seconds.
  int senderWaitSeconds = -1;
  // The wait above in seconds as it applies (0: until cancelled).
  int senderWaitInEffect() const;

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
  // The ZFILE data block as received (length bytes). False: the file is refused (a name
  // that cannot be ours, or no temporary file; the status line says why).
  bool OpenReceivedFile(const uint8_t* block, int length);
  // False when the output file could not be written (a full disk).
  bool WriteReceivedData(const uint8_t* data, int count);
  // False when the file could not be stored whole (failureReason() tells why). A file
  // that cannot take its name stays whole in its temporary file, counted in
  // filesNotStored(), and the batch goes on.
  bool CloseReceivedFile();
  // Sends the attention string up to its first NUL: 0xDD a break, 0xDE a one-second
  // pause, any other byte written at once with a 1 ms pause after it. The pauses and
  // breaks of one call stop at kAttentionPauseBudget; the bytes still go.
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
  // Creates the temporary file for the file being opened (tempPath_, output_).
  bool createTemporaryFile();
  // An append: the existing file's contents go first into the temporary file.
  bool copyExistingForAppend();
  bool refuseFile(const char* why);
  SubpacketRead readSubpacket();
  // Fails the running file: the reason is kept and shown.
  StepResult failFile(const std::string& why);
  bool flushWriteBuffer();
  bool putByte(uint8_t b) {
    writeBuffer_[writeCount_++] = b;
    return writeCount_ < kWriteBufferSize || flushWriteBuffer();
  }
  bool failClose(const std::string& why);
  // Tells the display how the current file ended.
  void reportFile(FileReport::Result result, const std::string& path, const std::string& reason);
  // The file cannot take its name: its data stays in the temporary file (true).
  bool keepInTemporaryFile(const char* what);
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
  uint8_t fileBuffer_[kMaxSubpacketLength + 1] = {};
  int fileBlockLength_ = 0;  // bytes of the last ZFILE block in fileBuffer
  std::string displayName_;
  std::string finalPath_;
  std::string tempPath_;
  FileInfo info_;  // length, modification time and mode of the current file
  bool append_ = false;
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
  int batchFile_ = 0;             // number of the current file in this receive
  int64_t batchBytesBefore_ = 0;  // announced bytes of the files before it
  std::string openProblem_;       // why OpenReceivedFile refused the file
  bool noSenderStarted_ = false;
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
