// The engine's call for one transfer, per side: what a front end asks for (a request),
// what it hears while the transfer runs (an observer), and what it gets back (a result).
//
//   ReceiveRequest request;
//   request.folder = fileSystem.root() / "in";
//   request.settings = TransferSettings::From(options);
//   TransferResult result = engine.receive(request, observer);
//
// The request holds everything the transfer reads; nothing else of the front end is
// consulted once it runs. The engine never shows anything itself: each front end turns
// the statuses and the result into its own words (lines on a terminal, a dialog).
//
// Threads: Engine::receive and Engine::send run on the calling thread (a worker of the
// window, the command line's main thread) and call the observer on it. Another thread
// may only ask the running transfer to stop (Engine::requestCancel).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_entry.h"
#include "engine/file_type.h"
#include "kanji/file_names.h"
#include "kanji/text_contents.h"
#include "settings/transfer_options.h"

namespace kestrel {

enum class TransferRole : int { Sending = 0, Receiving = 1 };

// What to do with a received file whose name is taken by a file already in the folder.
// The sender may ask for something of its own (replace only an older file, never
// replace, ...): of the two, the careful one is done (a kept file over a replaced one,
// a skip over keeping both), so "replace" means "replace where the sender agrees".
enum class ExistingFileRule {
  Replace,   // the received file takes the name; the old one goes
  KeepBoth,  // the received file gets a free name beside the old one: "name (1).ext"
  Skip,      // the old file stays; the received one is refused (ZSKIP), the batch goes on
  Ask,       // the observer is asked for each such file (askExistingFile)
};
// The observer's answer for one file (Ask).
enum class ExistingFileAnswer { Replace, KeepBoth, Skip };

// A received file whose name is taken, asked about before the sender gets its answer.
// While the question is open the sender may repeat its offer; that is taken as the
// same file.
struct ExistingFileQuestion {
  std::string name;            // the file's name as shown
  std::filesystem::path path;  // the file that is there
  int64_t incomingSize = -1;   // announced by the sender; -1 when not known
  int64_t incomingTime = 0;    // announced by the sender, Unix seconds; 0 when not known
  int64_t existingSize = -1;   // of the file that is there
  int64_t existingTime = 0;    // its last write, Unix seconds
  bool append = false;         // the sender asks to add the data to the file's end
};

// What was done about a file that already had a received file's name.
enum class ExistingFileAction {
  None,      // nothing had the name
  Replaced,  // the received file took the name; the old one is gone
  Appended,  // the received data went onto the end of the old file (the sender asked)
  KeptBoth,  // the received file went under a free name beside the old one (its path)
  Skipped,   // left out for its name, by the sender's request or the user's rule (the
             // old file, if any, stays as it was)
};

// The transfer's choices of the user's options: the protocol block, the partner's
// codes and what to do with interrupted files.
struct TransferSettings {
  ZmodemOptions zmodem;
  NameCode partnerNames = NameCode::Utf8;  // file names on the line
  bool convertContents = false;            // Text files between localText and partnerText
  TextCode partnerText = TextCode::EucJp;
  TextCode localText = TextCode::Utf8;
  bool resumeInterrupted = false;  // receiving: keep and take up partial binary files
  TransferProtocol protocol = TransferProtocol::Auto;

  static TransferSettings From(const TransferOptions& o) {
    TransferSettings s;
    s.protocol = o.protocol;
    s.zmodem = o.zmodem;
    s.partnerNames = o.partnerNames;
    s.convertContents = o.convertContents != 0;
    s.partnerText = o.partnerText;
    s.localText = o.localText;
    s.resumeInterrupted = o.resumeInterrupted != 0;
    return s;
  }
};

struct ReceiveRequest {
  // The folder the files go to: a host path below the file system's root; empty for
  // the root itself.
  std::filesystem::path folder;
  FileType fileType = FileType::Default;
  TransferSettings settings;
  ExistingFileRule existingFiles = ExistingFileRule::Replace;
  // How long the first wait looks for a sender: negative, the designed attempts (five
  // ZRINITs, one receive timeout each); 0, until cancelled; else about this many seconds.
  int senderWaitSeconds = -1;
  // Host path of the receive log; empty: the default in the user's state folder.
  std::string logPath;
  // XMODEM: the name the file is stored under in the folder (the protocol carries none);
  // empty: "xmodem.bin".
  std::string outputName;
};

struct SendRequest {
  std::vector<FileEntry> files;  // sent in this order
  FileType fileType = FileType::Default;
  TransferSettings settings;
  // Where converted text is staged: a host path below the root; empty for the root.
  std::filesystem::path scratchFolder;
};

// Where the current file stands in its batch.
struct BatchPosition {
  int fileNumber = 0;       // from 1
  int fileCount = -1;       // files in the batch; -1 when not known
  int64_t batchBytes = -1;  // bytes of all of them; -1 when not known
  int64_t bytesBefore = 0;  // bytes of the files before this one
};

// A file whose turn has come.
struct FileStart {
  std::string name;                   // as shown to the user (host code page)
  FileType type = FileType::Default;  // Binary or Text as it goes; Default: as it is
  int64_t size = -1;                  // announced (receive) or read (send); -1: not known
  BatchPosition batch;
};

enum class FileOutcome {
  Stored,      // received and under its name (path)
  Sent,        // the receiver took it
  Skipped,     // left out; the batch went on (reason says why)
  Failed,      // the transfer ended on it
  Incomplete,  // received and stored, but the sender ended it short of its announced
               // size (bytes: what arrived; reason says where it ended)
};

// How one file of a batch ended.
struct FileReport {
  FileOutcome outcome = FileOutcome::Failed;
  std::string name;            // as shown to the user
  std::filesystem::path path;  // where a received file went, or the file sent
  int64_t size = -1;           // announced (receive) or read (send) length; -1 when not known
  // Skipped, Failed and Incomplete: why, in words ("" when the line failed); Stored:
  // what was done about a file that had its name ("" when none had).
  std::string reason;
  // Receiving: what was done about a file that had the name (Skipped for a file left
  // out because of it).
  ExistingFileAction existing = ExistingFileAction::None;
  // Receiving, Stored and Incomplete: the bytes of the file as stored (what a text
  // file's line-end conversion or end-of-text mark left of the data); Failed: the bytes
  // kept of it (its partial, with resume on; 0 when nothing was); -1 when not known.
  int64_t bytes = -1;
  // Receiving, text: a Ctrl-Z (the end-of-text mark) ended the text; what followed it
  // was dropped.
  bool endedAtEndOfText = false;
};

// A status of the running transfer: what kind, its words, and the file position it is
// about where it has one. The window shows its own words for the kind; the detail is
// for the command line and the traces.
struct TransferStatus {
  enum class Kind {
    SessionStarted,  // the side has begun
    WaitingForPartner,
    WaitingForData,  // the line has been quiet for a while within the transfer
    DataFlowing,     // data arrived or was taken (detail empty)
    Repositioned,    // the receiver asked for data again (position: from where)
    FileProblem,     // a file was left out or failed (detail: why)
    Resuming,        // an interrupted file is taken up (position: from where)
    LineDiagnostic,  // an error on the line that the protocol recovers from
    NoSender,        // a receive ended without any sender
    SessionEnded,
    Message,  // anything else, in words
  };
  Kind kind = Kind::Message;
  std::string detail;     // the words of it (host code page); "" for DataFlowing
  int64_t position = -1;  // Repositioned, Resuming: the file position; else -1
};

// How a transfer ended, for the front ends.
enum class TransferOutcome {
  Success,    // every file done or left out with its reason (and a receive no sender started)
  Failed,     // the transfer stopped on an error (failure tells which)
  Cancelled,  // the user's cancel request
};

// Why a transfer failed.
struct TransferFailure {
  enum class Kind {
    None,
    Cancelled,         // the user asked
    PartnerCancelled,  // the partner sent its cancel sequence or a ZCAN/abort
    PartnerSilent,     // the partner stopped answering (position: where)
    LineErrors,        // too many errors on the line (position: where)
    PortLost,          // the serial device went away
    PartnerClosed,     // the partner closed its end of the line (position: where)
    DiskFull,
    WriteError,
    FileUnreadable,  // a file to send could not be read (file: which)
    FileNotStored,   // a received file could not be finished under its name
    LogUnavailable,  // the receive log could not be created
    Protocol,        // the partner broke the protocol (over-long blocks, data past the size)
  };
  Kind kind = Kind::None;
  std::string detail;          // in words, naming the file where there is one ("" when none)
  std::filesystem::path file;  // the file concerned, or empty
  int64_t position = -1;       // file position where the line failed, or -1
  // Receive: where the data of the file that did not arrive is kept (its partial, with
  // resume on), and its bytes on disk; empty and -1 when nothing of it was kept.
  std::filesystem::path keptAt;
  int64_t keptBytes = -1;
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Failed;
  TransferFailure failure;        // kind None unless the outcome is Failed or Cancelled
  std::vector<FileReport> files;  // every file the transfer reached, in order
  bool noSender = false;          // receive: no sender showed itself within the wait
  // Something the user should know of a transfer that succeeded all the same ("" when
  // nothing): a YMODEM receiver that never asked for another file, for one.
  std::string note;
  // Receive: the protocol the partner was heard sending when it is not the one received
  // (failure kind Protocol): an XMODEM block where a batch was due, a ZMODEM header or
  // YMODEM's block 0 where XMODEM blocks were. Auto when nothing of the kind was heard.
  TransferProtocol senderProtocol = TransferProtocol::Auto;
  // Receive: the partner answered our first ZRINIT with its cancel sequence without a
  // word of ZMODEM before it. An XMODEM sender does that (lrzsz's sx takes the header's
  // ZDLE, a CAN, for the receiver's cancel and gives up); failure kind PartnerCancelled.
  bool cancelledAtStart = false;

  bool succeeded() const { return outcome == TransferOutcome::Success; }
  // Files left out, failed or incomplete.
  int filesNotDone() const {
    int n = 0;
    for (const FileReport& f : files)
      n += f.outcome == FileOutcome::Skipped || f.outcome == FileOutcome::Failed ||
           f.outcome == FileOutcome::Incomplete;
    return n;
  }
};

// What a front end hears of a running transfer. Called on the transfer's thread; an
// implementation that shows things elsewhere marshals them itself. Progress comes at
// most once per data subpacket or block, never per byte.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  virtual void fileStarted(const FileStart& /*file*/) {}
  // Bytes of the current file done so far.
  virtual void progress(int64_t /*bytesDone*/) {}
  virtual void fileFinished(const FileReport& /*report*/) {}
  virtual void status(const TransferStatus& /*status*/) {}
  // Asked for each received file whose name is taken, when the rule is Ask; the transfer
  // waits for the answer (a front end that shows a question blocks here). A question
  // nobody answers keeps the file that is there.
  virtual ExistingFileAnswer askExistingFile(const ExistingFileQuestion& /*question*/) {
    return ExistingFileAnswer::Skip;
  }
};

}  // namespace kestrel
