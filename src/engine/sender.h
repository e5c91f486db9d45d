// The ZMODEM sending side with its YMODEM batch fallback (YmodemBatchSender).
//
// RunSendSession sends session.SendList from the first byte on the line to the last:
// ZRQINIT, the partner's answer (a ZRINIT, or an XMODEM/YMODEM request byte NAK, "C" or
// "G" that turns the session into a YMODEM batch), then for each file the information
// block and its data under the receiver's flow control, and the session end.
//
// One Sender per Engine, run on the send worker thread only; nothing here is touched by
// another thread while a session runs. The session state is private and engine-wide: it
// keeps its values between sessions (block length, receiver buffer length, the cached
// block, ...); stats() shows it to tests and benchmarks. Failure is reported by the
// outcome (and failureReason); inside, every step reports a StepResult.
//
// The code is split by phase: sender.cpp (the session and each file), sender_session.cpp
// (session start and end), sender_file_header.cpp (the file's announcement),
// sender_data_phase.cpp (ZMODEM data), sender_resync.cpp (the receiver's answers),
// sender_file_reading.cpp (blocks from the file).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/line_channel.h"
#include "engine/session_context.h"
#include "engine/step_result.h"
#include "engine/transfer_outcome.h"
#include "engine/ymodem_batch_sender.h"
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

  // The files of the last session: those the receiver took (with their length), and
  // those that did not go, with why ("cannot be read", "is a folder", "was skipped by
  // the receiver", ...). A file that cannot be read when its turn comes is left out
  // and the batch goes on; the session still succeeds, and the front ends tell.
  struct SentFile {
    std::string path;  // device path
    std::string name;  // the name it was (to be) sent under
    uint32_t bytes = 0;
    std::string what;  // why it did not go; "" for a file sent
  };
  const std::vector<SentFile>& sentFiles() const { return sent_; }
  const std::vector<SentFile>& notSentFiles() const { return notSent_; }

  // The send-side temporary file (converted text contents) lives in PersonalFolder.
  static constexpr const char* kTemporaryName = "KESTRL_TEMPS.TMP";

  // What tests and benchmarks may look at: the session state that the last session
  // left (it is kept across sessions).
  struct Stats {
    int blockLength;           // subpacket / YMODEM block length
    int receiverBufferLength;  // from ZRINIT; 0: the receiver never stops us
    uint8_t receiverFlags;     // ZF0 of the ZRINIT accepted
    uint32_t windowSize;       // bytes that may go unacknowledged; 0: no window
    uint32_t windowSpacing;    // bytes between two ZCRCQ acknowledgement requests
    int resyncRepeats;         // ZRPOS repeating the previous one, last file
  };
  Stats stats() const;

  // The file management asked for in ZFILE (ZF1): ZMCLOB from the first session on, 0
  // before any. The receiver of the same engine reads it when it opens a file (see
  // Receiver::OpenReceivedFile).
  int8_t managementRequest() const { return managementRequest_; }

 private:
  // The receiver's answer to the data it has been sent so far.
  enum class Answer {
    Ack,         // ZACK (of everything sent, where that is required)
    Reposition,  // ZRPOS: the file is positioned at the receiver's position
    FileDone,    // ZRINIT: the receiver has the file and waits for the next one
    Skip,        // ZSKIP
    Failed,      // a fatal header, a timeout, or the file could not be positioned
  };

  // Session start and end (sender_session.cpp).
  StepResult sessionStartWait();
  StepResult zrinitExchange();
  StepResult zsinitExchange();
  void sessionEnd();
  StepResult ymodemBatchEnd();

  // One file (sender.cpp) and its header (sender_file_header.cpp).
  StepResult sendOneFile(const FileEntry& entry);
  // Opens the file of the entry and builds its information block in transmit_; "" when
  // it can be sent, else what is wrong with it (its name among that).
  std::string prepareFile(const FileEntry& entry, std::string& name);
  // The file has changed on disk since it was announced (its length or time).
  bool fileChanged();
  // Why the session failed in the exchange with the partner, when nothing else said so.
  void exchangeFailed(const std::string& what);
  // A header read that ends the exchange (a timeout, the receiver's cancel), with why.
  bool receiverGone(const HeaderRead& h);
  StepResult headerPhase(const std::string& name);
  StepResult zfileExchange(int blockLen);
  // ZCRC from the receiver (sender_crc_answer.cpp); false when the file cannot be read.
  bool answerCrcRequest(uint32_t requested);
  StepResult ymodemFile();

  // ZMODEM data (sender_data_phase.cpp) and the answers to it (sender_resync.cpp).
  StepResult dataPhase();
  StepResult answerHandling(Answer answer);
  // noisyLine: answer a silence at once (see sender_resync.cpp).
  Answer resynchronise(bool ackNotRequired, bool noisyLine = false);

  // Blocks from the open file (sender_file_reading.cpp), never past the announced
  // length. Negative when the file cannot be read or ends early; readProblem_ says which.
  int readBlock(uint8_t* out, int length);
  int readRawBlock(uint8_t* out, int length);
  int readTextBlock(uint8_t* out, int length);
  bool seekFile(uint32_t position);

  void closeFile();
  void removeTemporary();
  // The current file cannot be sent: keeps and shows why.
  void fileFailed(const std::string& what);
  void clearDisplay();
  void reportFile(const FileEntry& entry, FileReport::Result result, const std::string& reason);

  // --- Session state (kept across sessions) ---
  int blockLength_ = 128;             // subpacket / YMODEM block length
  int receiverBufferLength_ = 16384;  // from ZRINIT; 0: the receiver never stops us
  uint8_t receiverFlags_ = 0;         // ZF0 of the ZRINIT accepted
  uint32_t windowSize_ = 0;           // bytes that may go unacknowledged; 0: no window
  uint32_t windowSpacing_ = 0;        // bytes between two ZCRCQ acknowledgement requests
  int blockCap_ = 0;                  // upper bound for blockLength set by the window
  uint32_t sendPosition_ = 0;         // file offset of the next byte to send
  uint32_t ackedPosition_ = 0;        // last ZACK'ed position
  int32_t lastSyncPosition_ = 0;      // position of the last ZRPOS obeyed
  int resyncRepeats_ = 0;             // ZRPOS repeating the previous one, this file

  // Noise adaptation, per file. Once the receiver has asked for a position again, the
  // line loses data: what a loss costs is everything sent after the damaged subpacket
  // (the line and the driver queues hold kilobytes), so the sender bounds it with a
  // small window of ZCRCQ acknowledgements and shortens its subpackets (a short one is
  // likelier to cross whole). A clean stretch lengthens them again and then lifts the
  // window. A clean line never meets any of this.
  static constexpr uint32_t kNoiseWindow = 1024;       // bytes unacknowledged at most
  static constexpr int kNoiseMinBlock = 128;            // the shortest subpacket
  static constexpr uint32_t kCleanStretch = 16 * 1024;  // bytes without a loss
  void adaptToLoss(uint32_t resendFrom);
  void adaptToCleanLine();
  // A minute of silence in all while resynchronise() answers silences on a noisy line.
  static constexpr std::chrono::milliseconds kSilenceLimit{60000};
  bool noiseMode_ = false;
  int baseBlockLength_ = 1024;      // the subpacket length of a clean line
  uint32_t baseWindowSize_ = 0;     // the window of a clean line (the user's, or none)
  uint32_t baseWindowSpacing_ = 0;
  uint32_t cleanFrom_ = 0;          // where the last loss was, or the length last changed
  uint32_t silentMs_ = 0;           // silence in a row while prompting
  uint32_t prompts_ = 0;            // answers to silence: odd ones ask again, even ones go back

  // The block last read from the file, still in the transmit buffer: a ZRPOS back to
  // its position resends it without touching the file.
  struct CachedBlock {
    uint32_t position = 0;
    int length = -1;  // -1: none
    bool valid = false;
  } cachedBlock_;

  uint8_t conversionRequest_ = 0;  // ZF0 of ZFILE: 0, ZCBIN or ZCNL
  int8_t managementRequest_ = 0;   // ZF1 of ZFILE, set at the start of every session
  bool readRaw_ = true;            // false for the Text type: line ends are normalised
  LineEndStyle lineEndStyle_ = LineEndStyle::Unknown;  // Text type: as the first line end
  uint32_t fileLength_ = 0;
  FileTime lastWriteTime_ = 0;
  uint32_t attributes_ = 0;
  uint32_t announcedMode_ = 0;  // the mode in the information block
  int infoLength_ = 0;          // the information block's length in transmit_
  std::string temporaryPath_;
  std::string readProblem_;  // why readBlock failed
  std::vector<SentFile> sent_;
  std::vector<SentFile> notSent_;

  Engine& engine_;
  TransferOutcome outcome_ = TransferOutcome::None;
  std::string failureReason_;
  std::string failedPath_;
  std::string failedWhat_;
  FileType transferType_ = FileType::Default;
  bool usingTemporary_ = false;
  std::unique_ptr<File> file_;
  std::string filePath_;         // device path of the file being sent
  std::string fileName_;         // the name it is sent under
  uint8_t transmit_[1024] = {};  // the information block, then each data block
  YmodemBatchSender ymodem_;
};

}  // namespace kestrel
