// The ZMODEM sending side with its YMODEM batch fallback (YmodemBatchSender).
//
// run() sends the request's files from the first byte on the line to the last:
// ZRQINIT, the partner's answer (a ZRINIT, or an XMODEM/YMODEM request byte NAK, "C" or
// "G" that turns the session into a YMODEM batch), then for each file the information
// block and its data under the receiver's flow control, and the session end.
//
// One Sender per Engine, run by Engine::send on the calling thread; nothing here is
// touched by another thread while a session runs. The session state is private and
// engine-wide: it keeps its values between sessions (block length, receiver buffer
// length, the cached block, ...); stats() shows it to tests and benchmarks. A session
// ends in a TransferResult; inside, every step reports a StepResult.
//
// The code is split by phase: sender.cpp (the session and each file), sender_session.cpp
// (session start and end), sender_file_header.cpp (the file's announcement),
// sender_offer_data.cpp (a short file's data right behind its offer),
// sender_data_phase.cpp (ZMODEM data), sender_resync.cpp (the receiver's answers),
// sender_file_reading.cpp (blocks from the file).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/line_channel.h"
#include "engine/no_progress_watch.h"
#include "engine/session_context.h"
#include "engine/step_result.h"
#include "engine/transfer.h"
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

  // Sends the request's files (Engine::send calls this with the role and observer set).
  // A file that cannot be read when its turn comes is left out (Skipped, with why) and
  // the batch goes on. The request is read in place, not copied: it stays as it is
  // until run() returns.
  TransferResult run(const SendRequest& request);

  // The send-side temporary file (converted text contents) lives in the request's
  // scratch folder.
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

 private:
  // The receiver's answer to the data it has been sent so far.
  enum class Answer {
    Ack,         // ZACK (of everything sent, where that is required)
    Reposition,  // ZRPOS: the file is positioned at the receiver's position
    FileDone,    // ZRINIT: the receiver has the file and waits for the next one
    Skip,        // ZSKIP
    Failed,      // a fatal header, a timeout, or the file could not be positioned
  };

  // The session (sender.cpp): its set-up, the files, and its two unhappy endings.
  void startSession();
  StepResult sendBatch();
  void endFailedSession();
  void endCancelledSession();
  // Why the session failed, for the result (the words are failureReason_); noteFailure
  // only when nothing was said yet.
  void setFailure(TransferFailure::Kind kind);
  void noteFailure(TransferFailure::Kind kind);

  // Session start and end (sender_session.cpp).
  StepResult sessionStartWait();
  // What followed a pad at the session's start: a receiver's ZRINIT (Next), the end
  // (Failed: a cancel, the no-progress limit), or no receiver's answer at all (Skipped:
  // a shell or a console echoing our start; the wait goes on).
  // What followed a pad at the session's start: a receiver's ZRINIT (Next), the end
  // (Failed: a cancel, the no-progress limit), or no receiver's answer at all (Skipped:
  // a shell or a console echoing our start; the wait goes on).
  StepResult zrinitExchange();
  StepResult zsinitExchange();
  void sessionEnd();
  StepResult ymodemBatchEnd();
  // After a YMODEM file's EOT: the receiver's request for the next block 0, within
  // `wait`. Next (accepted), Skipped (none came) or Failed (cancelled).
  StepResult nextFileRequestWait(std::chrono::milliseconds wait);
  // A YMODEM receiver's request byte (NAK, "C" or "G"): the batch goes on in the mode
  // it asks for. false for any other byte.
  bool acceptYmodemRequest(int c);
  static constexpr std::chrono::milliseconds kNextFileRequestWait{5000};
  // The same after the last file: a batch receiver asks at once; a single-file one (a
  // bootloader's, XMODEM-only) never does, and the user should not wait on it.
  static constexpr std::chrono::milliseconds kBatchEndRequestWait{1000};
  static constexpr const char* kNoNextFileRequest =
      "the receiver did not ask for another file (XMODEM-only receiver?)";

  // One file (sender.cpp) and its header (sender_file_header.cpp).
  StepResult sendOneFile(const FileEntry& entry);
  // Opens the file of the entry and builds its information block in transmit_; "" when
  // it can be sent, else what is wrong with it (its name among that).
  std::string prepareFile(const FileEntry& entry, std::string& name);
  // The file has changed on disk since it was announced (its length or time).
  bool fileChanged();
  // Why the session failed in the exchange with the partner, when nothing else said so.
  void exchangeFailed(TransferFailure::Kind kind, const std::string& what);
  // A header read that ends the exchange (a timeout, the receiver's cancel), with why.
  bool receiverGone(const HeaderRead& h);
  // The receiver has made no progress for the watch's limit: the session fails, saying
  // what it heard instead (true), or it goes on (false).
  bool noProgressEnd();
  // The watch counts what a header read brought that is not progress.
  void countAnswer(const HeaderRead& h);
  StepResult headerPhase(const std::string& name);
  StepResult zfileExchange(int blockLen);
  // A file that fits in one subpacket goes right behind its offer (sender_offer_data.cpp):
  // ZDATA, the data and ZEOF without waiting for the receiver's ZRPOS
  // (sendDataBehindOffer, false when the file cannot be read), then offerWithData takes
  // the answers. offerAgain is set when the receiver had not seen the offer yet and it is
  // to be sent again.
  bool dataMayFollowOffer();
  bool sendDataBehindOffer();
  StepResult offerWithData(bool& offerAgain);
  // The subpacket length of the data phase, for the line's rate and the receiver's limits.
  int dataBlockLength() const;
  // ZCRC from the receiver (sender_crc_answer.cpp); false when the file cannot be read.
  bool answerCrcRequest(uint32_t requested);
  // The YMODEM file's data and EOT; the XMODEM one's, without a block 0; the data of
  // either.
  StepResult ymodemFile();
  StepResult blockData(bool xmodemData);
  StepResult xmodemFile();
  static constexpr const char* kNoEndOfFileAnswer =
      "the receiver took every block but did not answer the end of the file";
  // The request's protocol, as the session start takes it.
  bool xmodemSession() const { return request_->settings.protocol == TransferProtocol::Xmodem; }
  bool zmodemAllowed() const {
    const TransferProtocol p = request_->settings.protocol;
    return p == TransferProtocol::Auto || p == TransferProtocol::Zmodem;
  }
  bool ymodemAllowed() const { return request_->settings.protocol != TransferProtocol::Zmodem; }

  // ZMODEM data (sender_data_phase.cpp) and the answers to it (sender_resync.cpp).
  StepResult dataPhase();
  // The steps of dataPhase (sender_data_phase.cpp). A frame's running counts:
  struct FrameCounts {
    int remaining = 0;         // of the receiver's buffer, when it has one
    uint32_t windowCount = 0;  // bytes since the last ZCRCQ
  };
  void startDataPhase();
  // The next block into transmit_ (resent from the buffer or read); negative on failure.
  int nextBlock();
  FrameEnd frameEndFor(int n, int junk, FrameCounts& counts);
  // The receiver's answers that arrived while sending, looked at without waiting; true
  // with answer set when one ends the frame.
  bool pollForAnswer(int& junk, Answer& answer);
  // Waits while a whole window is unacknowledged; true with answer set as above.
  bool waitForWindow(FrameEnd e, Answer& answer);
  // ZEOF until the receiver is done with it: Next when it asks to reposition.
  StepResult endOfFile();
  StepResult answerHandling(Answer answer);
  // noisyLine: answer a silence at once (see sender_resync.cpp).
  Answer resynchronise(bool ackNotRequired, bool noisyLine = false);
  // An XOFF from the receiver between subpackets: waits for the byte after it.
  void pauseForXoff();
  // The steps of resynchronise (sender_resync.cpp).
  std::chrono::milliseconds silenceToAnswer() const;
  // Counts a silence; true when the answer to it is to go back, false after asking again.
  bool answerSilence(std::chrono::milliseconds silence, bool& prompting);
  Answer goBackToAcknowledged();
  // The answer a good header gives, or nothing when the header is not one yet.
  std::optional<Answer> answerHeader(const HeaderRead& h, bool ackNotRequired);
  Answer repositionTo(uint32_t position);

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
  void reportFile(const FileEntry& entry, FileOutcome outcome, const std::string& reason);

  // --- Session state (kept across sessions) ---
  int blockLength_ = 128;             // subpacket / YMODEM block length
  int receiverBufferLength_ = 16384;  // from ZRINIT; 0: the receiver never stops us
  uint8_t receiverFlags_ = 0;         // ZF0 of the ZRINIT accepted
  uint32_t windowSize_ = 0;           // bytes that may go unacknowledged; 0: no window
  uint32_t windowSpacing_ = 0;        // bytes between two ZCRCQ acknowledgement requests
  int blockCap_ = 0;                  // upper bound for blockLength set by the window
  uint32_t sendPosition_ = 0;         // file offset of the next byte to send
  uint32_t ackedPosition_ = 0;        // the receiver's last confirmed position (ZRPOS, ZACK)
  int32_t lastSyncPosition_ = 0;      // position of the last ZRPOS obeyed
  int resyncRepeats_ = 0;             // ZRPOS repeating the previous one, this file

  // Noise adaptation, per file. Once the receiver has asked for a position again, the
  // line loses data: what a loss costs is everything sent after the damaged subpacket
  // (the line and the driver queues hold kilobytes), so the sender bounds it with a
  // small window of ZCRCQ acknowledgements and shortens its subpackets (a short one is
  // likelier to cross whole). A clean stretch lengthens them again and then lifts the
  // window. A clean line never meets any of this.
  static constexpr uint32_t kNoiseWindow = 1024;        // bytes unacknowledged at most
  static constexpr int kNoiseMinBlock = 128;            // the shortest subpacket
  static constexpr uint32_t kCleanStretch = 16 * 1024;  // bytes without a loss
  void adaptToLoss(uint32_t resendFrom);
  void adaptToCleanLine();
  // A minute of silence in all while resynchronise() answers silences on a noisy line.
  static constexpr std::chrono::milliseconds kSilenceLimit{60000};
  // How long the receiver may keep the line busy without taking data (as long as it
  // may stay silent), and the session start's wait for a first answer.
  static constexpr std::chrono::milliseconds kNoProgressLimit{60000};
  static constexpr std::chrono::milliseconds kSessionStartLimit{80000};
  NoProgressWatch watch_;
  // Data right behind an offer, per session: on until a receiver shows that it does not
  // take it (it asks for the start again, or answers something earlier first). The
  // offer after a file it refused goes alone, since the receiver may still be answering
  // that file's data with ZRINITs.
  bool dataFollowsOffers_ = true;
  bool nextOfferAlone_ = false;
  bool noiseMode_ = false;
  int baseBlockLength_ = 1024;   // the subpacket length of a clean line
  uint32_t baseWindowSize_ = 0;  // the window of a clean line (the user's, or none)
  uint32_t baseWindowSpacing_ = 0;
  uint32_t cleanFrom_ = 0;  // where the last loss was, or the length last changed
  uint32_t silentMs_ = 0;   // silence in a row while prompting
  uint32_t prompts_ = 0;    // answers to silence: odd ones ask again, even ones go back

  // The block last read from the file, still in the transmit buffer: a ZRPOS back to
  // its position resends it without touching the file.
  struct CachedBlock {
    uint32_t position = 0;
    int length = -1;  // -1: none
    bool valid = false;
  } cachedBlock_;

  FileConversion conversionRequest_ = FileConversion::None;  // ZF0 of ZFILE
  FileManagement managementRequest_ = FileManagement::None;  // ZF1 of ZFILE
  bool readRaw_ = true;  // false for the Text type: line ends are normalised
  LineEndStyle lineEndStyle_ = LineEndStyle::Unknown;  // Text type: as the first line end
  uint32_t fileLength_ = 0;
  FileTimePoint lastWriteTime_{};
  uint32_t announcedMode_ = 0;  // the mode in the information block
  int infoLength_ = 0;          // the information block's length in transmit_
  std::filesystem::path temporaryPath_;
  std::string readProblem_;  // why readBlock failed

  Engine& engine_;
  const SendRequest* request_ = nullptr;  // of the running session (the caller's, during run)
  std::filesystem::path scratchFolder_;   // the request's, or the root
  TransferResult result_;                 // of the running session, built as it goes
  BatchPosition batch_;                   // of the current file
  size_t unreadable_ = 0;                 // files left out because they could not be read
  std::string failureReason_;             // why the session failed, naming the file
  std::filesystem::path failedPath_;      // a file that could not be sent
  std::string failedWhat_;                // what was wrong with it ("cannot be read", ...)
  bool ymodemFileDone_ = false;           // a YMODEM file of this session ended with its EOT
  FileType transferType_ = FileType::Default;
  bool usingTemporary_ = false;
  std::unique_ptr<File> file_;
  std::filesystem::path filePath_;  // the file being sent
  std::string fileName_;            // the name it is sent under
  uint8_t transmit_[1024] = {};     // the information block, then each data block
  YmodemBatchSender ymodem_;
};

}  // namespace kestrel
