// The ZMODEM receiving side: answers the sender's ZRQINIT with ZRINIT, takes a batch of
// files into the request's folder (each written through a temporary file of its own in
// that folder, or its partial with resume on, then renamed or converted to its own name,
// with its time and read-only attribute), and ends at the sender's ZFIN. A file whose
// name is taken is replaced, kept beside or left out as the sender's request and the
// user's rule decide (receiver_existing.cpp). A transcript of line noise, and each
// replacement and skip, go to the receive log.
//
// The temporary file is always a new regular file created for this file in the receive
// folder: where the file system allows it, one without a name (O_TMPFILE), which takes
// its own name with one link once its data are whole and vanishes with its descriptor
// otherwise, even in a crash. Else (and for a text converted on its way to its name) it
// is hidden beside the file and named after it (".NAME.x7Rq2b.kestrelink-tmp"), so that
// one a crash leaves behind says what it is and two receives never share one; whatever
// already lies at such a name is left alone. A file that cannot be finished (a cancel,
// a failure, a full disk) takes its temporary file with it; with resume on its partial
// stays, with its record, and the status says so. A whole file that cannot take its
// name stays in its temporary file (an unnamed one is given such a hidden name then),
// and the report says where.
//
// One Receiver per Engine, run by Engine::receive on the calling thread; nothing else
// touches the state below while it runs (another thread only requests a cancel). The
// state that the protocol keeps between receives (the attention string, and
// nextHeaderType within a receive) lives here, not in globals.
//
// A receive ends in a TransferResult; inside, the protocol steps report a StepResult or
// WaitResult and the file operations a bool. Read and write failures of the frame layer
// arrive as read statuses and are retried here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/file_type.h"
#include "engine/receive_log.h"
#include "engine/receiver_resume.h"
#include "engine/session_context.h"
#include "engine/step_result.h"
#include "engine/transfer.h"
#include "engine/zmodem.h"
#include "platform/file_system.h"

namespace kestrel {

class Engine;

class Receiver {
 public:
  // The longest data subpacket taken (ZFILE block, file data, command): senders may use
  // up to 8 KiB ("ZMODEM-8k"); a longer one is an error.
  static constexpr int kMaxSubpacketLength = 8192;
  static constexpr int kAttentionLength = 32;  // ZSINIT subpacket length
  // Text is converted into this buffer on its way to the file; binary data go to the
  // file's own buffer directly.
  static constexpr int kWriteBufferSize = 5120;
  // The end of every temporary file's name.
  static constexpr const char* kTemporarySuffix = ".kestrelink-tmp";
  // The name of an XMODEM file when the request gives none.
  static constexpr const char* kXmodemName = "xmodem.bin";
  // The most an attention string may pause the line each time it is sent (its pause and
  // break bytes and the short pause after each byte).
  static constexpr std::chrono::milliseconds kAttentionPauseBudget{1000};
  // Data past a file's announced size that is still taken (senders that convert line
  // ends may send up to twice the size): beyond twice the size and this, the file fails.
  static constexpr int64_t kExcessAllowance = 64 * 1024;
  // ZDATA headers at a position we cannot use, taken quietly before asking again.
  static constexpr int kStaleHeadersBeforeAsking = 4;
  // A sender that streams without a window has the line and the drivers full of data
  // when it reads our ZRPOS, and we drop all of it until its ZDATA comes. After so much
  // of it (or twice the most a turn of this receive has needed, up to four times so
  // much) our ZRPOS is taken to be lost on the way, and we ask again at once.
  static constexpr uint32_t kDroppedBeforeAskingAgain = 32 * 1024;
  // A partner waiting for a header of ours answers it at once (a sender's ZEOF ahead of
  // the data we hold, after our ZRPOS; its ZRQINIT crossing our first ZRINIT): when its
  // answer has not begun within this, our header was lost and is sent again.
  static constexpr std::chrono::milliseconds kPartnerTurnWait{500};
  // Tries for each position lost, the file's first included: on a noisy line its first
  // subpacket is no likelier to cross whole than any other.
  static constexpr int kTriesPerPosition = 20;
  // The longest name a file system takes (bytes of one component).
  static constexpr size_t kMaxNameBytes = 255;
  // Temporary names tried for one file (each with a new random tag).
  static constexpr int kTemporaryNames = 100;
  // Free names tried beside a taken one (keep both): "name (1).ext" ... "name (999).ext".
  static constexpr int kNumberedNames = 999;
  // The temporary name for a file called `name`: ".name.TAG.kestrelink-tmp", the name
  // cut when the whole would be too long for the file system.
  static std::string TemporaryName(const std::string& name, const std::string& tag);
  // Whether a name is one TemporaryName makes.
  static bool IsTemporaryName(const std::string& name);

  explicit Receiver(Engine& engine);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Receives a batch as the request says (Engine::receive calls this with the role and
  // observer set). A cancel request runs the abort path.
  TransferResult run(const ReceiveRequest& request);

  // A sender wait (ReceiveRequest::senderWaitSeconds) in seconds as it applies (0:
  // until cancelled).
  int senderWaitInEffect(int requestedSeconds) const;

  // What WaitForFile found: a file (its ZFILE block in fileBuffer), the sender's session
  // end (ZFIN, or a command answered), nothing at all, or a cancel.
  enum class WaitResult { File, SessionEnd, Nothing, Failed };

  // The protocol steps, public so that the tests can drive them one at a time.
  StepResult ReceiveBatch();  // Next or Failed
  WaitResult WaitForFile();
  StepResult ReceiveFiles();  // Next or Failed
  StepResult ReceiveFile();   // Done, Skipped or Failed
  // XMODEM (batch false: one file, stored under the request's outputName) or a YMODEM
  // batch (receiver_blocks.cpp). Next (done, or no sender came: the result says
  // noSender) or Failed.
  StepResult ReceiveBlocks(bool batch);
  // The ZFILE data block as received (length bytes). False: the file is refused (a name
  // that cannot be ours, a file of that name kept by the sender's request or the user's
  // rule, or no temporary file; the status line says why).
  bool OpenReceivedFile(const uint8_t* block, int length);
  // False when the output file could not be written (a full disk).
  bool WriteReceivedData(const uint8_t* data, int count);
  // False when the file could not be stored whole (the result's failure tells why). A
  // file that cannot take its name stays whole in its temporary file, is reported
  // Skipped, and the batch goes on.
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
  // Test hooks: the request the steps read when they are driven one at a time, and the
  // type choices of a file about to be opened (the user's, then the sender's ZFILE
  // conversion), with the text conversion at its start.
  void SetRequestForTest(const ReceiveRequest& request);
  void SetFileChoicesForTest(FileType userChoice, FileConversion conversion);
  // The tags of the next temporary names, in order, before random ones.
  void SetTemporaryTagsForTest(std::vector<std::string> tags) { testTags_ = std::move(tags); }
  // As on a file system without unnamed files: every file gets a named temporary file.
  void RefuseUnnamedFilesForTest() { unnamedOffForTest_ = true; }
  // As on a file system that refuses a file's times (after our answer, where they wait
  // for it).
  void RefuseFileTimesForTest() { timesRefusedForTest_ = true; }
  // What follows our answer to the sender, as when the steps are driven one at a time.
  void AnsweredForTest() { answered(); }
  // The current output file has no name (yet).
  bool outputUnnamed() const { return unnamed_ && tempPath_.empty(); }

  bool outputOpen() const { return output_ != nullptr; }

 private:
  void closeOutputQuietly();
  // The partner has our answer: what was held back for it (a stored file's time, report
  // and close, the front end's file events, the next file's unnamed file) is done now.
  void answered();
  // The stored file's time, when it waited for our answer, and its report.
  void finishStoredFile();
  // After a failed batch: the last word to the sender and a quiet line.
  void settleFailedBatch();
  // The abort path of a cancel request.
  void endCancelledBatch();
  // The steps of OpenReceivedFile: the name to store under (false: refused), and the
  // file the data go to (the temporary file, or the partial taken up).
  bool takeFileName();
  bool openOutput();
  bool openPartial();
  // Creates the file the data go to until they are whole (output_): unnamed where the
  // file system allows it and the data need no conversion, else a named temporary file
  // (tempPath_).
  bool createTemporaryFile(bool converting);
  bool createNamedTemporaryFile();
  // An unnamed output file gets a temporary name (tempPath_), to stay in when it cannot
  // take its own. True when it has one (or needs none).
  bool nameTemporaryFile();
  // The current file's text is converted on its way to its name.
  bool convertsContents() const;
  // What the receive folder's files will be like (newFileMode_, unnamedPossible_).
  void learnFolder();
  // The sender's mode on the open output file; false when it is left to be set by name.
  bool setModeThroughFile();
  std::string randomTag();
  // The current file ends before its data is whole: its temporary file is removed, or
  // its partial kept (resume); storedBytes_ and keptPath_ say what is left.
  void settleUnfinishedFile();
  // An append: the existing file's contents go first into the temporary file.
  bool copyExistingForAppend();
  bool refuseFile(const char* why);

  // A file whose name is taken (receiver_existing.cpp). settleTakenName decides, before
  // the sender hears our answer, what becomes of it: the sender's request, the user's
  // rule (or answer) and the file that is there; false: it is left out (openProblem_).
  bool settleTakenName();
  ExistingFileAnswer askAboutTakenName(const FileStatus& here);
  bool sameCrcAsSender(int64_t length);
  bool leaveOut(const std::string& why);
  // The sender offering again the file just left out (it repeats its ZFILE while a
  // question is open): the same answer, said once.
  bool repeatsRefusedOffer() const;
  // The finished data to their name as decided (nullopt), or how the file ended
  // (kept in its temporary file, failed).
  std::optional<bool> moveToName(bool converting);
  std::optional<bool> moveBesideTaken(bool converting);
  std::optional<bool> makeRoom();
  // A replacement or a skip, said on the status line and in the receive log.
  void sayExisting(TransferStatus::Kind kind, const std::string& text);
  SubpacketRead readSubpacket();
  bool flushWriteBuffer();
  bool putByte(uint8_t b) {
    writeBuffer_[writeCount_++] = b;
    return writeCount_ < kWriteBufferSize || flushWriteBuffer();
  }
  bool failClose(const std::string& why);
  void reportStoredFile(bool converting);
  bool sendersFinAgain(uint8_t first, std::chrono::milliseconds wait);
  // Tells the observer how the current file ended, and keeps it for the result.
  void reportFile(FileOutcome outcome, const std::filesystem::path& path,
                  const std::string& reason);
  // Why the receive failed, for the result.
  void setFailure(TransferFailure::Kind kind, const std::string& detail, int64_t position = -1);
  // Tells the observer which file comes (name, type, size, place in the batch).
  void announceFile();
  // The file cannot take its name: its data stays in the temporary file (true).
  bool keepInTemporaryFile(const char* what);
  void updateProgress(uint32_t received);
  void sendZrinitOrRefusal();

  // The steps of ReceiveFile: the state of the data of one file, each header and each
  // subpacket read, and what they lead to.
  struct DataState {
    uint32_t received = 0;  // bytes of the file we hold
    uint32_t framePos = 0;  // where the data of the frame being read lies in the file
    int retries = kTriesPerPosition;
    bool lastLossQuiet = false;  // the last position lost to a quiet line
    int overLength = 0;          // subpackets too long for us, in a row
    bool awaitingTurn = false;   // a ZRPOS of ours the sender has not yet been seen to follow
    int stale = 0;               // frames passed over since we last asked or made progress
    uint32_t dropped = 0;        // bytes of noise passed over since we last asked
    bool senderWaits = false;    // its ZEOF came ahead of what we hold
    uint64_t markMs = 0;         // when we last asked (read only while awaitingTurn)
    uint64_t timeoutMs = 0;      // the receive timeout
    int64_t limit = -1;          // data past this fails the file; -1: no limit
    int repeatedOffers = 0;      // the file's ZFILE again, taken without a try lost
  };
  // NextFile: the sender offered another file before this one was complete.
  // The XMODEM and YMODEM block loop (receiver_blocks.cpp): where it stands between
  // one byte read and the next.
  struct BlockState {
    bool batch = false;           // YMODEM: block 0 names each file
    bool crc = true;              // the check last asked for: CRC-16, else the sum
    int requests = 0;             // "C" or NAK sent to start a block
    bool awaitingHeader = false;  // YMODEM's block 0 is due
    bool open = false;            // a file is open
    bool started = false;         // the sender has sent a good block
    bool eotAnswered = false;     // YMODEM: the file's first EOT was answered with NAK
    int expected = 1;             // the next block's number
    int errors = 0;               // in a row
    uint32_t received = 0;        // bytes of the file taken (held included)
    int64_t written = 0;          // bytes of the file written
    int heldLength = 0;
    uint8_t held[1024] = {};  // the last good block: written at the next one or EOT
  };
  enum class BlockStep { KeepReading, Next, Failed };
  void requestBlock();
  BlockStep takeBlock(uint8_t start);
  BlockStep takeBlockZero(const uint8_t* block, int number, int length);
  BlockStep takeDataBlock(const uint8_t* block, int number, int length);
  BlockStep takeEndOfFile();
  BlockStep blocksQuiet(int waitSeconds, uint64_t waitStart);
  BlockStep failBlocks(TransferFailure::Kind kind, const std::string& why);
  // A ZMODEM sender heard where blocks were due: the start of its header (the byte
  // before ZDLE, the byte after), and the failure that names it.
  bool zmodemHeaderStart(int before, uint8_t after) const;
  BlockStep zmodemSender();
  bool writeHeldBlock(int n);
  bool openXmodemFile();
  void startBlockFile();
  std::string blockPlace() const;  // " of NAME" while a file is open

  enum class DataStep { NextHeader, Data, FileDone, NextFile, Failed };
  DataStep takeDataHeader();
  DataStep takeDataSubpacket();
  DataStep useSubpacket(const SubpacketRead& end);
  DataStep partnerEndedFile(const HeaderRead& h);
  // Whether the ZFILE block in fileBuffer_ is the current file's offer again.
  bool sameOffer(int length) const;
  // Another ZFILE during the data: this file ends, that one is next.
  DataStep senderWentOn(const HeaderData& header, int length);
  // After a refused file: the offer the sender made instead of answering (true), which
  // is then taken without a ZSKIP.
  bool takeWaitingOffer();
  // Moves the data to `to` (in the receive folder), never replacing anything there; a
  // partial only while its name still holds the very file written.
  std::error_code renameData(const std::filesystem::path& to);
  DataStep failWrite();
  // A position lost: one try fewer. False when none are left.
  bool losePosition(bool quiet);
  // Asks for the data from where we stand (ZRPOS), after the attention string if asked.
  void askForData(bool attention);
  // A frame we cannot use; false when the file must fail.
  bool passOver();
  // The noise passed over while we wait for the sender's turn to our ZRPOS before we
  // ask again (see kDroppedBeforeAskingAgain).
  uint32_t dropAllowance() const;
  // Whether the partner's next bytes begin within kPartnerTurnWait (they stay unread).
  bool partnerGoesOn();
  // The file fails for lost positions; why, in words.
  DataStep failLost();
  std::string lostReason() const;

  // The steps of WaitForFile: each header read in one attempt, and what it leads to.
  enum class WaitStep { KeepReading, NextAttempt, File, SessionEnd, Failed };
  WaitStep readWaitAnswer();
  // Noise while waiting for a ZMODEM sender: true at the start of XMODEM block 1 (SOH or
  // STX, 1, its complement), which only an XMODEM sender sends (xmodemHeard_).
  bool xmodemBlockStart(uint8_t b);
  uint8_t noiseTail_[2] = {};
  bool xmodemHeard_ = false;
  WaitStep strayHeader();
  void takeSessionInit(const HeaderData& rx);  // ZSINIT: the attention string
  WaitStep takeFileHeader(const HeaderData& rx);
  WaitStep answerCommand(const HeaderData& rx);  // ZCOMMAND: answered, never run

  // Receiver state (see the protocol description in receiver.cpp).
  bool textForced_ = false;
  bool binaryForced_ = false;
  bool thisBinary_ = true;
  FileConversion fileConversion_ = FileConversion::None;
  FileManagement fileManagement_ = FileManagement::None;
  bool skipIfAbsent_ = false;  // ZMSKNOLOC: only a file that is here already is wanted
  uint8_t attention_[kAttentionLength + 2] = {};  // up to 33 bytes and a terminator
  uint8_t fileBuffer_[kMaxSubpacketLength + 1] = {};
  int fileBlockLength_ = 0;  // bytes of the last ZFILE block in fileBuffer
  std::string displayName_;
  std::filesystem::path finalPath_;
  FileStatus targetStatus_;  // what was at finalPath_ when the file was offered
  std::filesystem::path tempPath_;
  FileInfo info_;  // length, modification time and mode of the current file
  bool append_ = false;
  int64_t appendBase_ = 0;  // bytes of the existing file copied before the data (append)
  // What is done about a file that has the name: decided at the offer, carried out when
  // the data are complete (a file that appears meanwhile is kept beside).
  enum class TakenPlan { Free, Replace, KeepBoth };
  TakenPlan takenPlan_ = TakenPlan::Free;
  std::string takenWhy_;  // the words of that decision
  // What was done, for the report, and its words ("" when nothing had the name).
  ExistingFileAction existingAction_ = ExistingFileAction::None;
  std::string existingNote_;
  int64_t storedBytes_ = -1;    // bytes of the file as stored; -1 when not known
  std::string offer_;           // the current file's ZFILE block
  std::string refusedOffer_;    // the block of the file last left out for its name
  uint8_t previousByte_ = 0;    // text: the byte before (a CR makes the next LF its pair)
  bool endOfTextSeen_ = false;  // text: a Ctrl-Z ended it
  FrameType nextHeaderType_ = FrameType::ZRINIT;  // what WaitForFile announces
  // Where WaitForFile is in the first exchange: its first ZRINIT still to go, sent and
  // its answer awaited (one stray header is then let pass), or past the first exchange.
  enum class InitState { Done, FirstZrinitDue, FirstZrinitSent };
  InitState initState_ = InitState::Done;
  int stray_ = 0;  // unexpected headers in this attempt
  DataState data_;
  // The most noise passed over before a sender turned round to our ZRPOS, this receive.
  uint32_t turnDropped_ = 0;
  BlockState blocks_;

  Engine& engine_;
  ReceiveRequest request_;        // of the running receive
  TransferResult result_;         // of the running receive, built as it goes
  int batchFile_ = 0;             // number of the current file in this receive
  int64_t batchBytesBefore_ = 0;  // announced bytes of the files before it
  std::string openProblem_;       // why OpenReceivedFile refused the file
  ReceiveLog log_;
  std::unique_ptr<File> output_;
  // A stored file's descriptor, closed once the partner has our answer (its data and
  // name are final: the close has nothing left to report).
  std::unique_ptr<File> storedOutput_;
  // A file without a name, made in the receive folder while the sender reads our
  // answer to a file stored through one: the next file of the batch takes it instead
  // of making its own between the offer and our answer. Unused, it goes (and leaves
  // nothing) when the receive ends.
  std::unique_ptr<File> spareUnnamed_;
  bool spareWanted_ = false;  // make one at the next answer
  // The sender's time for the file stored through storedOutput_: set, and the file
  // reported, once the partner has our answer (nothing of the file hangs on it).
  std::optional<FileTimePoint> timeAfterAnswer_;
  bool timesRefusedForTest_ = false;
  ReceiverResume resume_;       // the partial of the current file, when resume is on
  uint32_t startPosition_ = 0;  // where the current file's data start (0, or a partial's length)
  uint8_t writeBuffer_[kWriteBufferSize];
  int writeCount_ = 0;
  bool unfinished_ = false;      // the current file's output is open and its data not yet whole
  bool writingPartial_ = false;  // ... and it goes to the file's partial (resume)
  bool unnamed_ = false;         // ... or to a file created without a name
  bool unnamedRefused_ = false;  // the receive folder's file system has no unnamed files
  bool unnamedOffForTest_ = false;
  bool unnamedPossible_ = false;  // files can be named through /proc
  // The permission bits the files we create in the receive folder get; nullopt: not known.
  std::optional<uint32_t> newFileMode_;
  std::filesystem::path keptPath_;  // where an unfinished file's data stays ("" : nowhere)
  std::vector<std::string> testTags_;
  bool offerWaiting_ = false;  // asked about its partial, the sender offered another file
  bool nextFileRead_ = false;  // the next file's ZFILE is in fileBuffer_ already
  bool writeFailed_ = false;
  std::error_code writeError_;
};

}  // namespace kestrel
