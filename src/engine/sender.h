// The ZMODEM sending side with its YMODEM batch fallback.
//
// RunSendSession sends session.SendList from the first byte on the line to the last:
// ZRQINIT, the partner's answer (a ZRINIT, or an XMODEM/YMODEM request byte NAK, "C" or
// "G" that turns the session into a YMODEM batch), then for each file the information
// block and its data under the receiver's flow control, and the session end.
//
// One Sender per Engine, run on the send worker thread only; nothing here is touched by
// another thread while a session runs. The session state below is engine-wide: it keeps
// its values between sessions (blockLength, receiverBufferLength, the cached block, ...)
// and is public so that tests and the benchmark can look at it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/session_context.h"
#include "engine/transfer_outcome.h"
#include "platform/file_system.h"

namespace kestrel {

class Engine;
struct FileEntry;

class Sender {
 public:
  explicit Sender(Engine& engine);
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Sends session.SendList with the type SelectedFileType() and the options. The
  // outcome is kept in outcome(); a failed batch also leaves failureReason().
  void RunSendSession();
  TransferOutcome outcome() const { return outcome_; }
  // Why the last session failed, naming the file when one could not be read ("" when it
  // did not fail, or failed in the exchange with the partner).
  const std::string& failureReason() const { return failureReason_; }
  // The device path of the file that could not be sent, or "", and what was wrong with
  // it ("cannot be read", ...).
  const std::string& failedPath() const { return failedPath_; }
  const std::string& failedWhat() const { return failedWhat_; }

  // The send-side temporary file (converted text contents) lives in PersonalFolder.
  static constexpr const char* kTemporaryName = "KESTRL_TEMPS.TMP";

  // --- Session state (kept across sessions) ---
  int blockLength = 128;              // subpacket / YMODEM block length
  int receiverBufferLength = 16384;   // from ZRINIT; 0: the receiver never stops us
  uint8_t receiverFlags = 0;          // ZF0 of the ZRINIT accepted
  uint32_t windowSize = 0;            // bytes that may go unacknowledged; 0: no window
  uint32_t windowSpacing = 0;         // bytes between two ZCRCQ acknowledgement requests
  int blockCap = 0;                   // upper bound for blockLength set by the window
  uint32_t sendPosition = 0;          // file offset of the next byte to send
  uint32_t ackedPosition = 0;         // last ZACK'ed position
  int32_t lastSyncPosition = 0;       // position of the last ZRPOS obeyed
  int resyncRepeats = 0;              // ZRPOS repeating the previous one, this file

  // The block last read from the file, still in the transmit buffer: a ZRPOS back to
  // its position resends it without touching the file.
  struct CachedBlock {
    uint32_t position = 0;
    int length = -1;  // -1: none
    bool valid = false;
  } cachedBlock;

  uint8_t conversionRequest = 0;  // ZF0 of ZFILE: 0, ZCBIN or ZCNL
  bool readRaw = true;            // false for the Text type: line ends are normalised
  int lineEndStyle = 0;           // Text type: 0 unknown, 1 LF, 2 CR LF, 3 CR alone
  uint32_t fileLength = 0;
  FileTime lastWriteTime = 0;
  uint32_t attributes = 0;
  std::string temporaryPath;

  // YMODEM.
  bool crcRequested = false;  // CRC-16 instead of the 8-bit checksum
  bool streaming = false;     // "G": no ACK awaited per block
  bool firstBlock = false;    // no block of this file acknowledged yet
  int lastByte = 0;           // previous reply byte, for the CAN CAN rule

 private:
  // Results of the per-file steps besides a frame type.
  static constexpr int kOk = 0;
  static constexpr int kFail = -1;

  int sendOneFile(const FileEntry& entry);
  bool prepareFile(const FileEntry& entry, std::string& name);
  int headerPhase(const std::string& name);
  int sessionStartWait();
  int zrinitExchange();
  int zsinitExchange();
  int zfileExchange(int blockLen);
  int dataPhase();
  int answerHandling(int r);
  int resynchronise(bool ackNotRequired);
  void sessionEnd();

  // Blocks from the open file.
  int readBlock(uint8_t* out, int length);
  int readTextBlock(uint8_t* out, int length);
  bool seekFile(uint32_t position);

  // YMODEM.
  int ymodemDataPhase();
  int sendYmodemBlock(int number, const uint8_t* data, int length, bool endOfBatch = false);
  static constexpr int kBatchEndAnswerTenths = 30;
  int ymodemBatchEnd();
  int replyWait(int tenths);
  void settleAfterRequest();
  static constexpr int kRequestSettleMs = 100;
  static constexpr int kAckSettleMs = 2;

  void closeFile();
  void removeTemporary();
  // The current file cannot be sent: keeps and shows why.
  void fileFailed(const std::string& what);
  void clearDisplay();
  void reportFile(const FileEntry& entry, FileReport::Result result, const std::string& reason);

  Engine& engine_;
  TransferOutcome outcome_ = TransferOutcome::None;
  std::string failureReason_;
  std::string failedPath_;
  std::string failedWhat_;
  int transferType_ = 0;
  bool usingTemporary_ = false;
  std::unique_ptr<File> file_;
  std::string filePath_;         // device path of the file being sent
  std::string fileName_;         // the name it is sent under
  uint8_t transmit_[1024] = {};  // the information block, then each data block
};

}  // namespace kestrel
