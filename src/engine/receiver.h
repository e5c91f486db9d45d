// The ZMODEM receiving side: answers the sender's ZRQINIT with ZRINIT, takes a batch of
// files into session.CurrentFolder (each written through "KESTRL_TEMP.TMP" in that
// folder, then renamed or converted to its own name, with its time and read-only
// attribute), and ends at the sender's ZFIN. A transcript of line noise goes to the
// receive log.
//
// One Receiver per Engine. RunReceiver runs on the receive worker thread (the progress
// dialog's worker, or the command line's main thread); nothing else touches the state
// below while it runs. The user-interface thread only sets session.receiveCancel. The
// state that the protocol keeps between receives (the attention string, and
// nextHeaderType within a receive) lives here, not in globals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/file_info.h"
#include "engine/receive_log.h"
#include "engine/session_context.h"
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

  // The protocol steps, public so that the tests can drive them one at a time.
  int ReceiveBatch();   // 0 or -1
  int WaitForFile();    // ZFILE, ZCOMPL, 0 (nothing came) or -1
  int ReceiveFiles();   // 0 or -1
  int ReceiveFile();    // ZEOF, ZSKIP or -1
  // The ZFILE data block as received (length bytes). 0, or -1 (the file is refused).
  int OpenReceivedFile(const uint8_t* block, int length);
  // 0, or -1 when the output file could not be written (a full disk).
  int WriteReceivedData(const uint8_t* data, int count);
  int CloseReceivedFile();  // 0 or -1
  // Sends the attention string up to its first NUL: 0xDD a break, 0xDE a one-second
  // pause, any other byte written at once with a 1 ms pause after it.
  void SendAttention(const uint8_t* attention);
  void AcknowledgeFinish();

  // Receiver state (see the protocol description in receiver.cpp).
  bool textForced = false;
  bool binaryForced = false;
  bool thisBinary = true;
  int8_t fileConversion = 0;
  int8_t fileManagement = 0;
  int8_t fileTransport = 0;
  uint8_t attention[kAttentionLength + 2] = {};  // up to 33 bytes and a terminator
  uint8_t fileBuffer[kFileBufferLength + 1] = {};
  int fileBlockLength = 0;  // bytes of the last ZFILE block in fileBuffer
  std::string displayName;
  std::string finalPath;
  std::string tempPath;
  FileInfo info;  // length, modification time and mode of the current file
  FileSystem::OpenMode openMode = FileSystem::OpenMode::CreateTruncate;
  int lineEndStyle = 0;  // 0 undetermined, 1 LF only, 2 CR LF, 3 CR only
  uint8_t previousByte = 0;
  bool endOfTextSeen = false;
  int nextHeaderType = 1;  // ZRINIT
  int initState = 0;

  bool outputOpen() const { return output_ != nullptr; }

 private:
  void closeOutputQuietly();
  bool flushWriteBuffer();
  bool putByte(uint8_t b) {
    writeBuffer_[writeCount_++] = b;
    return writeCount_ < kWriteBufferSize || flushWriteBuffer();
  }
  int failClose(const std::string& why);
  // Tells the display how the current file ended.
  void reportFile(FileReport::Result result, const std::string& path, const std::string& reason);
  void updateProgress(uint32_t received);
  int commandExchange();
  void sendZrinitOrRefusal();

  Engine& engine_;
  TransferOutcome outcome_ = TransferOutcome::None;
  std::string failureReason_;
  int filesNotStored_ = 0;
  int batchFile_ = 0;           // number of the current file in this receive
  int64_t batchBytesBefore_ = 0;  // announced bytes of the files before it
  std::string openProblem_;     // why OpenReceivedFile refused the file
  ReceiveLog log_;
  std::unique_ptr<File> output_;
  uint8_t writeBuffer_[kWriteBufferSize];
  int writeCount_ = 0;
  bool writeFailed_ = false;
  int writeError_ = 0;
};

}  // namespace kestrel
