// The sending side: the session, and each file of the send list from its probe to its
// last byte. The phases live in the sender_*.cpp files beside this one.
#include "engine/sender.h"

#include "engine/engine.h"
#include "engine/file_info_block.h"
#include "kanji/file_names.h"
#include "kanji/text_contents.h"

namespace kestrel {

using namespace zm;

Sender::Sender(Engine& engine) : engine_(engine), ymodem_(engine.line(), engine.session()) {}
Sender::~Sender() = default;

Sender::Stats Sender::stats() const {
  return Stats{blockLength_, receiverBufferLength_, receiverFlags_, windowSize_, windowSpacing_, resyncRepeats_};
}

void Sender::RunSendSession() {
  SessionContext& session = engine_.session();
  LineChannel& line = engine_.line();
  FrameLayer& frame = engine_.frame();

  session.role = TransferRole::Sending;
  // The sender reads the port itself for the whole session: every answer it waits for
  // then costs one wake-up, not a hand-off from the reader thread.
  LineChannel::ConsumerReadScope ownReads(line);
  session.ReportStatus("Send files : start ");
  outcome_ = TransferOutcome::None;
  failureReason_.clear();
  failedPath_.clear();
  failedWhat_.clear();
  sent_.clear();
  notSent_.clear();
  // The line is not purged here: a YMODEM receiver started first has its request
  // ("C", NAK) waiting already. What a failed or cancelled transfer left behind was
  // drained when it ended.
  line.ResetOutput();

  try {
    session.verbosity = 0;
    managementRequest_ = ZMCLOB;
    frame.ClearZmodemSeen();
    ymodem_.StartSession(LineChannel::Tenths(600));

    transferType_ = session.SelectedFileType();
    conversionRequest_ = transferType_ == FileType::Text ? ZCNL : transferType_ == FileType::Binary ? ZCBIN : 0;

    const ZmodemOptions& zo = engine_.options().zmodem;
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
    line.SetLineMode(LineMode::Transfer);

    frame.SendHexHeader(ZRQINIT, HeaderData::Position(0));

    bool failed = false;
    BatchPosition at;
    at.fileCount = static_cast<int>(session.SendList.size());
    at.batchBytes = 0;
    for (const FileEntry& entry : session.SendList) at.batchBytes += (int64_t(entry.sizeHigh) << 32) | entry.sizeLow;
    for (const FileEntry& entry : session.SendList) {
      ++at.fileNumber;
      if (ProgressDisplay* d = session.display()) d->SetBatchPosition(at);
      at.bytesBefore += (int64_t(entry.sizeHigh) << 32) | entry.sizeLow;
      if (sendOneFile(entry) == StepResult::Failed) {
        failed = true;
        break;
      }
    }
    if (!failed && !notSent_.empty() && notSent_.size() == session.SendList.size() &&
        !frame.zmodemSeen()) {
      // Not one file could be read: nothing to send, and the receiver is told to stop.
      filePath_ = notSent_.front().path;
      fileName_ = notSent_.front().name;
      fileFailed(notSent_.front().what);
      failed = true;
    }
    if (!failed) {
      if (frame.zmodemSeen()) {
        sessionEnd();
      } else if (ymodemBatchEnd() == StepResult::Failed) {
        failed = true;
      }
    }

    if (failed) {
      // Failure path: tell the receiver to stop and say so.
      closeFile();
      removeTemporary();
      line.FlushOutput();
      engine_.frame().SendCancelSequence();
      session.MessageBox("Error", "  ", MessageIcon::Exclamation);
      outcome_ = TransferOutcome::Failed;
      line.DrainUntilQuiet(LineChannel::kSettleQuiet, LineChannel::kSettleLimit);
    } else {
      outcome_ = TransferOutcome::Success;
    }
    line.SetLineMode(LineMode::Configured);
    session.ReportStatus("Send files : end ");
  } catch (const TransferCancelled&) {
    // Abort path: the user's cancel, or a line that takes nothing any more. What is
    // still buffered goes out first, so that the cancel sequence is the last thing sent
    // (both writes give up within seconds on a line that takes nothing).
    closeFile();
    removeTemporary();
    const bool stalled = line.outputFailed() && !session.sendCancel.load();
    line.FlushOutput();
    engine_.frame().SendCancelSequence();
    line.DrainUntilQuiet(LineChannel::kSettleQuiet, LineChannel::kSettleLimit);
    line.SetLineMode(LineMode::Configured);
    outcome_ = TransferOutcome::Cancelled;
    if (stalled) {
      // Not the user's cancel: the receiver stopped taking data. A port that went away
      // stays a cancel; the front ends tell that from SerialPort::lost().
      const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(line.writeStallLimit()).count());
      exchangeFailed("the receiver stopped taking data (nothing could be written for " + std::to_string(seconds) +
                     " s)");
      session.MessageBox("Error", "  ", MessageIcon::Exclamation);
      outcome_ = TransferOutcome::Failed;
    }
  }
}

void Sender::exchangeFailed(const std::string& what) {
  if (!failureReason_.empty()) return;
  failureReason_ = what;
  if (!fileName_.empty() && sendPosition_ > 0)
    failureReason_ += " at byte " + std::to_string(sendPosition_) + " of '" + fileName_ + "'";
  engine_.session().ReportStatus("%s", failureReason_.c_str());
}

void Sender::clearDisplay() {
  SessionContext& session = engine_.session();
  session.progressTotal = 0;
  if (ProgressDisplay* d = session.display()) {
    d->SetProgress(0);
    d->SetFileName("");
    d->SetTypeText("");
    d->ResetStatusFlags();
  }
}

void Sender::fileFailed(const std::string& what) {
  failedPath_ = filePath_;
  failedWhat_ = what;
  failureReason_ = "'" + fileName_ + "' " + what;
  engine_.session().ReportStatus("%s", failureReason_.c_str());
}

void Sender::closeFile() { file_.reset(); }

void Sender::removeTemporary() {
  if (!usingTemporary_) return;
  engine_.fs().deleteFile(temporaryPath_);
  usingTemporary_ = false;
}

// One entry of SendList: Next (sent or skipped) or Failed.
StepResult Sender::sendOneFile(const FileEntry& entry) {
  SessionContext& session = engine_.session();
  session.CheckCancel();
  clearDisplay();
  lineEndStyle_ = LineEndStyle::Unknown;
  sendPosition_ = 0;

  std::string name;
  if (std::string what = prepareFile(entry, name); !what.empty()) {
    // Nothing of this file has gone out yet: leave it out and go on with the next one.
    notSent_.push_back(SentFile{filePath_, fileName_, 0, what});
    session.ReportStatus("'%s' %s: not sent", fileName_.c_str(), what.c_str());
    reportFile(entry, FileReport::Result::Skipped, what);
    return StepResult::Next;
  }

  StepResult r = headerPhase(name);
  if (r != StepResult::Failed && r != StepResult::Skipped && !engine_.frame().zmodemSeen()) r = ymodemFile();
  // The temporary file stays until its last byte has gone out, on either protocol.
  closeFile();
  removeTemporary();
  if (r == StepResult::Failed) {
    reportFile(entry, FileReport::Result::Failed, failedWhat_);
    return StepResult::Failed;
  }
  if (r == StepResult::Skipped) {
    notSent_.push_back(SentFile{filePath_, fileName_, 0, "was skipped by the receiver"});
    reportFile(entry, FileReport::Result::Skipped, "the receiver skipped it");
  } else {
    sent_.push_back(SentFile{filePath_, fileName_, fileLength_, ""});
    reportFile(entry, FileReport::Result::Sent, "");
  }
  return StepResult::Next;
}

void Sender::reportFile(const FileEntry& entry, FileReport::Result result, const std::string& reason) {
  ProgressDisplay* d = engine_.session().display();
  if (!d) return;
  FileReport report;
  report.result = result;
  report.name = entry.sendName();
  report.path = entry.effectivePath();
  report.size = (int64_t(entry.sizeHigh) << 32) | entry.sizeLow;  // as listed
  report.reason = reason;
  d->FileFinished(report);
}

// The data of a file whose YMODEM block 0 was accepted, and its EOT.
StepResult Sender::ymodemFile() {
  StepResult r = ymodem_.SendData(fileLength_, blockLength_, transmit_, [this](uint8_t* out, int length) {
    engine_.line().CheckLine();
    int n = readBlock(out, length);
    if (n < 0) fileFailed(readProblem_);
    return n;
  });
  if (r == StepResult::Failed) return r;
  if (fileChanged()) {
    fileFailed("changed while it was being sent");
    return StepResult::Failed;
  }
  closeFile();
  return ymodem_.SendEndOfFile();
}

bool Sender::fileChanged() {
  if (!file_) return false;
  if (usingTemporary_) return false;  // our own converted copy
  if (file_->size() != fileLength_) return true;
  FileTime now = 0;
  // A file removed or renamed meanwhile still gave us its bytes: only its time counts.
  return engine_.fs().getLastWriteTime(filePath_, now) && now != lastWriteTime_;
}

std::string Sender::prepareFile(const FileEntry& entry, std::string& name) {
  const FileSystem& fs = engine_.fs();
  name = entry.sendName();
  fileName_ = name;
  filePath_ = entry.effectivePath();
  readRaw_ = transferType_ != FileType::Text;

  // Probe: the file must exist, be a file, and have a time.
  attributes_ = fs.getAttributes(filePath_);
  if (attributes_ != kAttrInvalid && (attributes_ & kAttrDirectory)) return "is a folder";
  std::unique_ptr<File> probe = fs.open(filePath_, FileSystem::OpenMode::Read);
  if (!probe || attributes_ == kAttrInvalid) return "cannot be read";
  cachedBlock_ = CachedBlock{};
  if (!fs.getLastWriteTime(filePath_, lastWriteTime_)) return "cannot be read";
  // The file goes under its own name or not at all.
  const TransferOptions& o = engine_.options();
  const PartnerName partnerName = toPartnerName(name, o.partnerNames, engine_.kanji());
  if (partnerName.refused()) return partnerName.refusal;
  // The mode announced is the file's own permissions (read-only or not is all the
  // attributes tell when they cannot be read), as a regular file's mode: a Unix receiver
  // applies a mode only with its file-type bits. But it also takes a file with them for
  // a Unix file and stores it byte for byte, which would undo the line-end conversion a
  // text file asks for: a text file announces its permission bits alone, and the
  // receiver gives it its own default mode.
  uint32_t permissions = 0;
  if (!probe->permissions(permissions)) permissions = (attributes_ & kAttrReadOnly) ? 0444 : 0644;
  announcedMode_ = transferType_ == FileType::Text ? permissions : AnnouncedMode(permissions);

  usingTemporary_ = false;
  if (transferType_ == FileType::Text && o.convertContents && textNeedsConversion(o.localText, o.partnerText)) {
    temporaryPath_ = pathInFolder(engine_.session().PersonalFolder, kTemporaryName);
    fs.deleteFile(temporaryPath_);
    if (convertSentTextFile(engine_.kanji(), fs, o.localText, o.partnerText, filePath_, temporaryPath_) == kKanjiOk) {
      usingTemporary_ = true;
      file_ = fs.open(temporaryPath_, FileSystem::OpenMode::Read);
    } else {
      // A failed conversion is never an error: the file goes as it is.
      fs.deleteFile(temporaryPath_);
    }
  }
  // Without a conversion the probe is the file to send, open at its start: keep it.
  if (!usingTemporary_) file_ = std::move(probe);
  probe.reset();
  if (!file_) {
    removeTemporary();
    return "cannot be read";
  }
  uint64_t size = file_->size();
  if (size > 0xFFFFFFFFull) {
    // Positions on the line are 32 bits wide; such a file cannot be sent whole.
    closeFile();
    removeTemporary();
    return "is too large to send (4 GiB or more)";
  }
  fileLength_ = static_cast<uint32_t>(size);
  infoLength_ = BuildFileInfoBlock(transmit_, partnerName.bytes, fileLength_, AnnouncedUnixTime(lastWriteTime_),
                                   announcedMode_);
  if (infoLength_ == 0) {
    closeFile();
    removeTemporary();
    return "has a name too long to announce whole";
  }
  return "";
}

}  // namespace kestrel
