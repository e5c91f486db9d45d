// The sending side: the session, and each file of the send list from its probe to its
// last byte. The phases live in the sender_*.cpp files beside this one.
#include "engine/sender.h"

#include "engine/engine.h"
#include "engine/file_info_block.h"
#include "engine/xmodem_blocks.h"
#include "kanji/file_names.h"
#include "kanji/text_contents.h"

namespace kestrel {

using namespace zm;

Sender::Sender(Engine& engine)
    : watch_(engine.clock()), engine_(engine), ymodem_(engine.line(), engine.session()) {}
Sender::~Sender() = default;

Sender::Stats Sender::stats() const {
  return Stats{blockLength_, receiverBufferLength_, receiverFlags_,
               windowSize_,  windowSpacing_,        resyncRepeats_};
}

TransferResult Sender::run(const SendRequest& request) {
  SessionContext& session = engine_.session();
  LineChannel& line = engine_.line();

  // The caller's request, not a copy: a batch's list is long, and it outlives run().
  request_ = &request;
  scratchFolder_ = request.scratchFolder.empty() ? engine_.fs().root() : request.scratchFolder;
  result_ = TransferResult{};
  // The sender reads the port itself for the whole session: every answer it waits for
  // then costs one wake-up, not a hand-off from the reader thread.
  LineChannel::ConsumerReadScope ownReads(line);
  // Chatter in a header hunt counts against the no-progress limit, for this session.
  struct NoiseWatch {
    FrameLayer& frame;
    NoProgressWatch& watch;
    NoiseWatch(FrameLayer& f, NoProgressWatch& w) : frame(f), watch(w) {
      frame.onNoise = [this](uint8_t) {
        watch.noise();
        return watch.expired();
      };
    }
    ~NoiseWatch() { frame.onNoise = nullptr; }
  } noiseWatch(engine_.frame(), watch_);
  session.ReportStatus(TransferStatus::Kind::SessionStarted, "Send files : start ");
  failedPath_.clear();
  failedWhat_.clear();
  failureReason_.clear();
  unreadable_ = 0;
  ymodemFileDone_ = false;
  // The line is not purged here: a YMODEM receiver started first has its request
  // ("C", NAK) waiting already. What a failed or cancelled transfer left behind was
  // drained when it ended.
  line.ResetOutput();

  try {
    startSession();
    if (sendBatch() == StepResult::Failed) {
      // Said before the line is settled, which takes its own while.
      if (ymodem_.ending() == YmodemBatchSender::Ending::NoProgress) noProgressEnd();
      endFailedSession();
    } else {
      result_.outcome = TransferOutcome::Success;
    }
    line.SetLineMode(LineMode::Configured);
    session.ReportStatus(TransferStatus::Kind::SessionEnded, "Send files : end ");
  } catch (const TransferCancelled&) {
    endCancelledSession();
  }
  if (ymodem_.ending() == YmodemBatchSender::Ending::ReceiverCancelled)
    noteFailure(TransferFailure::Kind::PartnerCancelled);
  else if (ymodem_.ending() == YmodemBatchSender::Ending::RetriesExhausted)
    noteFailure(TransferFailure::Kind::PartnerSilent);
  if (result_.outcome != TransferOutcome::Success) noteFailure(TransferFailure::Kind::Protocol);
  request_ = nullptr;
  return result_;
}

void Sender::startSession() {
  FrameLayer& frame = engine_.frame();
  engine_.session().setVerbosity(0);
  managementRequest_ = FileManagement::Replace;
  dataFollowsOffers_ = true;
  nextOfferAlone_ = false;
  frame.ClearZmodemSeen();
  watch_.restart(kSessionStartLimit);
  ymodem_.StartSession(LineChannel::Tenths(600), &watch_);

  transferType_ = request_->fileType;
  conversionRequest_ = transferType_ == FileType::Text     ? FileConversion::Text
                       : transferType_ == FileType::Binary ? FileConversion::Binary
                                                           : FileConversion::None;

  const ZmodemOptions& zo = request_->settings.zmodem;
  windowSize_ = windowSpacing_ = 0;
  blockCap_ = 0;
  if (zo.sendWindowOff == 0) {
    uint32_t w = zo.sendWindowLength < 256 ? 256u : static_cast<uint32_t>(zo.sendWindowLength);
    windowSize_ = w & ~63u;
    windowSpacing_ = windowSize_ / 4;
    if (windowSpacing_ < 1024) blockCap_ = static_cast<int>(windowSpacing_);
  }

  frame.SetEscapeAllControl(zo.escapeAllControl != 0);
  frame.SetReceiveTimeout(LineChannel::Tenths(600));
  frame.echoSink = nullptr;  // header-hunt echoes are discarded while sending
  engine_.line().SetLineMode(LineMode::Transfer);

  // A forced YMODEM or XMODEM session waits for the receiver's request byte alone.
  if (zmodemAllowed()) frame.SendHexHeader(ZRQINIT, HeaderData::Position(0));
}

StepResult Sender::sendBatch() {
  const FrameLayer& frame = engine_.frame();
  const std::vector<FileEntry>& files = request_->files;
  BatchPosition at;
  at.fileCount = static_cast<int>(files.size());
  at.batchBytes = 0;
  for (const FileEntry& entry : files) at.batchBytes += int64_t(entry.size);
  for (const FileEntry& entry : files) {
    ++at.fileNumber;
    batch_ = at;
    at.bytesBefore += int64_t(entry.size);
    if (xmodemSession() && at.fileNumber > 1) {
      // XMODEM carries one file: the others are left out (front ends send one only).
      reportFile(entry, FileOutcome::Skipped, "not sent: XMODEM carries one file");
      continue;
    }
    if (sendOneFile(entry) == StepResult::Failed) return StepResult::Failed;
  }
  if (unreadable_ > 0 && unreadable_ == files.size() && !frame.zmodemSeen()) {
    // Not one file could be read: nothing to send, and the receiver is told to stop.
    const FileReport& first = result_.files.front();
    filePath_ = first.path;
    fileName_ = first.name;
    fileFailed(first.reason);
    return StepResult::Failed;
  }
  if (frame.zmodemSeen()) {
    sessionEnd();
    return StepResult::Next;
  }
  if (xmodemSession()) return StepResult::Next;  // the file's EOT was the end
  return ymodemBatchEnd();
}

void Sender::endFailedSession() {
  // Failure path: tell the receiver to stop.
  LineChannel& line = engine_.line();
  closeFile();
  removeTemporary();
  line.FlushOutput();
  engine_.frame().SendCancelSequence();
  result_.outcome = TransferOutcome::Failed;
  line.DrainUntilQuiet(LineChannel::kSettleQuiet, LineChannel::kSettleLimit);
}

void Sender::endCancelledSession() {
  // Abort path: the user's cancel, or a line that takes nothing any more. What is still
  // buffered goes out first, so that the cancel sequence is the last thing sent (both
  // writes give up within seconds on a line that takes nothing).
  LineChannel& line = engine_.line();
  closeFile();
  removeTemporary();
  const bool stalled =
      line.outputFailed() && !engine_.session().cancelRequested(TransferRole::Sending);
  line.FlushOutput();
  engine_.frame().SendCancelSequence();
  line.DrainUntilQuiet(LineChannel::kSettleQuiet, LineChannel::kSettleLimit);
  line.SetLineMode(LineMode::Configured);
  result_.outcome = TransferOutcome::Cancelled;
  if (!stalled) setFailure(TransferFailure::Kind::Cancelled);
  if (stalled) {
    // Not the user's cancel: the receiver stopped taking data. A port that went away
    // stays a cancel here; Engine::send tells that from SerialPort::lost().
    const long seconds =
        long(std::chrono::duration_cast<std::chrono::seconds>(line.writeStallLimit()).count());
    exchangeFailed(TransferFailure::Kind::PartnerSilent,
                   "the receiver stopped taking data (nothing could be written for " +
                       std::to_string(seconds) + " s)");
    result_.outcome = TransferOutcome::Failed;
  }
}

bool Sender::noProgressEnd() {
  if (!watch_.expired()) return false;
  std::string what = watch_.reason();
  const bool chatter = what.empty() || what.rfind("the line", 0) == 0;
  if (what.empty()) what = "the receiver stopped answering";
  exchangeFailed(chatter ? TransferFailure::Kind::PartnerSilent : TransferFailure::Kind::LineErrors,
                 what);
  return true;
}

void Sender::countAnswer(const HeaderRead& h) {
  if (h.status == ReadStatus::Error) watch_.damagedHeader();
  else if (h.status == ReadStatus::Ok && !h.is(ZACK) && !h.is(ZRPOS)) watch_.idleAnswer();
}

void Sender::noteFailure(TransferFailure::Kind kind) {
  if (result_.failure.kind == TransferFailure::Kind::None) setFailure(kind);
}

void Sender::setFailure(TransferFailure::Kind kind) {
  result_.failure.kind = kind;
  result_.failure.detail = failureReason_;
  result_.failure.file = failedPath_.empty() ? filePath_ : failedPath_;
  // Where the receiver stands, as far as it has told us: not what we had sent.
  result_.failure.position = fileName_.empty() ? -1 : int64_t(ackedPosition_);
}

void Sender::exchangeFailed(TransferFailure::Kind kind, const std::string& what) {
  if (!failureReason_.empty()) return;
  failureReason_ = what;
  if (!fileName_.empty())
    failureReason_ +=
        "; it had confirmed " + std::to_string(ackedPosition_) + " bytes of '" + fileName_ + "'";
  setFailure(kind);
  engine_.session().ReportStatus(TransferStatus::Kind::FileProblem, "%s", failureReason_.c_str());
}

void Sender::fileFailed(const std::string& what) {
  failedPath_ = filePath_;
  failedWhat_ = what;
  failureReason_ = "'" + fileName_ + "' " + what;
  engine_.session().ReportStatus(TransferStatus::Kind::FileProblem, "%s", failureReason_.c_str());
  setFailure(TransferFailure::Kind::FileUnreadable);
}

void Sender::closeFile() { file_.reset(); }

void Sender::removeTemporary() {
  if (!usingTemporary_) return;
  engine_.fs().removeFile(temporaryPath_);
  usingTemporary_ = false;
}

// One file of the request: Next (sent or skipped) or Failed.
StepResult Sender::sendOneFile(const FileEntry& entry) {
  SessionContext& session = engine_.session();
  session.CheckCancel();
  lineEndStyle_ = LineEndStyle::Unknown;
  sendPosition_ = 0;
  // Before the session has started, its start's wait (and watch) goes on.
  if (engine_.frame().zmodemSeen() || ymodemFileDone_) watch_.restart(kNoProgressLimit);

  std::string name;
  if (std::string what = prepareFile(entry, name); !what.empty()) {
    // Nothing of this file has gone out yet: leave it out and go on with the next one.
    ++unreadable_;
    session.ReportStatus(TransferStatus::Kind::FileProblem, "'%s' %s: not sent", fileName_.c_str(),
                         what.c_str());
    reportFile(entry, FileOutcome::Skipped, what);
    return StepResult::Next;
  }

  StepResult r = headerPhase(name);
  if (r != StepResult::Failed && r != StepResult::Skipped && !engine_.frame().zmodemSeen())
    r = xmodemSession() ? xmodemFile() : ymodemFile();
  // The temporary file stays until its last byte has gone out, on either protocol.
  closeFile();
  removeTemporary();
  if (r == StepResult::Failed) {
    reportFile(entry, FileOutcome::Failed, failedWhat_);
    return StepResult::Failed;
  }
  if (r == StepResult::Skipped) {
    reportFile(entry, FileOutcome::Skipped, "was skipped by the receiver");
  } else {
    reportFile(entry, FileOutcome::Sent, "");
  }
  return StepResult::Next;
}

void Sender::reportFile(const FileEntry& entry, FileOutcome outcome, const std::string& reason) {
  FileReport report;
  report.outcome = outcome;
  report.name = entry.sendName();
  report.path = entry.effectivePath();
  // What was read, once it was; else as listed.
  report.size = outcome == FileOutcome::Sent ? int64_t(fileLength_) : int64_t(entry.size);
  report.reason = reason;
  result_.files.push_back(std::move(report));
  if (TransferObserver* o = engine_.session().observer()) o->fileFinished(result_.files.back());
}

// The data of a file in blocks (YMODEM: after its block 0 was accepted), as long as the
// file does not change meanwhile.
StepResult Sender::blockData(bool xmodemData) {
  const auto read = [this](uint8_t* out, int length) {
    engine_.line().CheckLine();
    int n = readBlock(out, length);
    if (n < 0) fileFailed(readProblem_);
    return n;
  };
  // XMODEM: 1 KiB blocks only with the CRC: a receiver that asks for the sum may know no
  // other block than the 128-byte one.
  const StepResult r = xmodemData ? ymodem_.SendXmodemData(fileLength_, xmodem::kShortBlock, read)
                                  : ymodem_.SendData(fileLength_, blockLength_, read);
  if (r == StepResult::Failed) return r;
  if (fileChanged()) {
    fileFailed("changed while it was being sent");
    return StepResult::Failed;
  }
  closeFile();
  return StepResult::Next;
}

StepResult Sender::ymodemFile() {
  if (blockData(false) == StepResult::Failed) return StepResult::Failed;
  const StepResult r = ymodem_.SendEndOfFile();
  if (r != StepResult::Failed) ymodemFileDone_ = true;
  return r;
}

StepResult Sender::xmodemFile() {
  if (blockData(true) == StepResult::Failed) return StepResult::Failed;
  StepResult r;
  try {
    r = ymodem_.SendEndOfFile(true);
  } catch (const TransferCancelled&) {
    // A receiver that exits on the EOT (a program on a pseudo-terminal, its last
    // acknowledgement flushed away as it restores its terminal) closes the line after
    // every block was acknowledged: the file is there all the same.
    if (!engine_.line().partnerClosed() || engine_.session().cancelRequested(TransferRole::Sending))
      throw;
    r = StepResult::Skipped;
  }
  if (r != StepResult::Skipped) return r;
  // Every block was acknowledged: the file is there.
  result_.note = kNoEndOfFileAnswer;
  engine_.session().ReportStatus(TransferStatus::Kind::Message, "%s", kNoEndOfFileAnswer);
  return StepResult::Next;
}

bool Sender::fileChanged() {
  if (!file_) return false;
  if (usingTemporary_) return false;  // our own converted copy
  // The open file is what was read: a file removed, renamed or replaced under its name
  // meanwhile still gave us its own bytes, whole. Only a change of its length or time
  // means that what went is a mix of two versions.
  FileStatus now;
  return !file_->status(now) || now.size != fileLength_ || now.lastWrite != lastWriteTime_;
}

std::string Sender::prepareFile(const FileEntry& entry, std::string& name) {
  const FileSystem& fs = engine_.fs();
  name = entry.sendName();
  fileName_ = name;
  ackedPosition_ = 0;  // nothing of this file confirmed yet
  filePath_ = entry.effectivePath();
  readRaw_ = transferType_ != FileType::Text;

  // Probe: the file must open as a file, and the look the open takes at it tells its
  // length, time and permissions at once. Only a file that does not open is looked at
  // by its name, to say why.
  FileStatus status;
  std::error_code error;
  std::unique_ptr<File> probe = fs.open(filePath_, FileSystem::OpenMode::Read, error, &status);
  if (!probe)
    return fs.status(filePath_, error).kind == EntryKind::Folder ? "is a folder" : "cannot be read";
  cachedBlock_ = CachedBlock{};
  lastWriteTime_ = status.lastWrite;
  // The file goes under its own name or not at all.
  const TransferSettings& o = request_->settings;
  const PartnerName partnerName = toPartnerName(name, o.partnerNames, engine_.kanji());
  if (partnerName.refused()) return partnerName.refusal;
  // The mode announced is the file's own permissions (read-only or not is all the
  // attributes tell when they cannot be read), as a regular file's mode: a Unix receiver
  // applies a mode only with its file-type bits. But it also takes a file with them for
  // a Unix file and stores it byte for byte, which would undo the line-end conversion a
  // text file asks for: a text file announces its permission bits alone, and the
  // receiver gives it its own default mode.
  announcedMode_ =
      transferType_ == FileType::Text ? status.permissions : AnnouncedMode(status.permissions);

  usingTemporary_ = false;
  if (transferType_ == FileType::Text && o.convertContents &&
      textNeedsConversion(o.localText, o.partnerText)) {
    temporaryPath_ = scratchFolder_ / kTemporaryName;
    fs.removeFile(temporaryPath_);
    if (convertSentTextFile(engine_.kanji(), fs, o.localText, o.partnerText, filePath_.string(),
                            temporaryPath_.string()) == kKanjiOk) {
      usingTemporary_ = true;
      file_ = fs.open(temporaryPath_, FileSystem::OpenMode::Read);
    } else {
      // A failed conversion is never an error: the file goes as it is.
      fs.removeFile(temporaryPath_);
    }
  }
  // Without a conversion the probe is the file to send, open at its start: keep it.
  if (!usingTemporary_) file_ = std::move(probe);
  probe.reset();
  if (!file_) {
    removeTemporary();
    return "cannot be read";
  }
  const uint64_t size = usingTemporary_ ? file_->size() : status.size;
  if (size > 0xFFFFFFFFull) {
    // Positions on the line are 32 bits wide; such a file cannot be sent whole.
    closeFile();
    removeTemporary();
    return "is too large to send (4 GiB or more)";
  }
  fileLength_ = static_cast<uint32_t>(size);
  infoLength_ = BuildFileInfoBlock(transmit_, partnerName.bytes, fileLength_,
                                   AnnouncedUnixTime(lastWriteTime_), announcedMode_);
  if (infoLength_ == 0) {
    closeFile();
    removeTemporary();
    return "has a name too long to announce whole";
  }
  return "";
}

}  // namespace kestrel
