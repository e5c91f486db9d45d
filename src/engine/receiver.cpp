// The receiving side of ZMODEM.
//
// A receive: announce ZRINIT (our buffer length and capabilities), wait for ZFILE, open
// "KESTRL_TEMP.TMP" in the receive folder (or the file's partial, when resume is on),
// ask for the data from position 0 or the confirmed end of the partial (ZRPOS),
// take data subpackets (acknowledging ZCRCQ and ZCRCW), and at ZEOF close the file,
// rename or convert it to its own name and apply the sender's time and mode. Then
// ZRINIT again for the next file, until ZFIN, which is answered before the sender's
// "OO". A position lost to the line (a damaged subpacket or header, a quiet line) is
// asked for again (ZRPOS): five tries before the first good subpacket, twenty after
// each one that brings new data. What the sender sends before it has turned round to
// our ZRPOS (ZDATA frames from other positions, their data) is passed over quietly;
// a frame from an earlier position is read and used from where we stand.
#include "engine/receiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/engine.h"
#include "engine/unix_time.h"
#include "kanji/file_names.h"
#include "kanji/text_contents.h"

namespace kestrel {

using namespace zm;

namespace {

constexpr uint8_t kCr = 0x0D, kLf = 0x0A, kCtrlZ = 0x1A;
constexpr uint8_t kAttentionBreak = 0xDD, kAttentionPause = 0xDE;
constexpr uint16_t kWriteBits = 0222;

// The last component of a partner's name: anything up to a "\" or "/" is a folder of
// the sender's, never one of ours.
std::string lastComponent(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

Receiver::Receiver(Engine& engine) : engine_(engine) {}

Receiver::~Receiver() { closeOutputQuietly(); }

void Receiver::RunReceiver() {
  SessionContext& s = engine_.session();
  LineChannel& line = engine_.line();
  FrameLayer& frame = engine_.frame();

  s.role = TransferRole::Receiving;
  // The receiver reads the port itself for the whole transfer, drain included.
  LineChannel::ConsumerReadScope ownReads(line);
  s.ReportStatus("Recive files : start ");
  frame.SetReceiveTimeout(LineChannel::Tenths(30));
  failureReason_.clear();
  filesNotStored_ = 0;
  batchFile_ = 0;
  batchBytesBefore_ = 0;
  noSenderStarted_ = false;
  // Every receive opens with ZRINIT, whatever the last one ended with.
  nextHeaderType_ = ZRINIT;
  line.ResetOutput();
  line.Purge();  // stale input is no sender's answer

  try {
    // Quiet diagnostics until the sender shows itself: a wait is not an error.
    s.verbosity = 0;
    frame.ClearZmodemSeen();
    FileType type = s.SelectedFileType();
    textForced_ = type == FileType::Text;
    binaryForced_ = type == FileType::Binary;
    frame.SetEscapeAllControl(engine_.options().zmodem.escapeAllControl != 0);

    // No receive without its log; the reason is kept for the front end to tell.
    if (!log_.open(logPath.empty() ? ReceiveLog::DefaultPath() : logPath)) {
      failureReason_ = "cannot create the receive log: " + log_.error();
      outcome_ = TransferOutcome::Failed;
      return;
    }
    frame.echoSink = [this](uint8_t b) { log_.put(b); };

    line.SetLineMode(LineMode::Transfer);
    s.ReportStatus("Waiting for the sender");
    StepResult result = ReceiveBatch();
    if (result == StepResult::Failed) {
      closeOutputQuietly();
      frame.SendCancelSequence();
      s.MessageBox("Error", "  ", MessageIcon::Exclamation);
    }
    resume_.release();
    line.SetLineMode(LineMode::Configured);
    // A sender that never saw a good header from us may not have noticed the first.
    if (result == StepResult::Failed && !frame.zmodemSeen()) frame.SendCancelSequence();
    if (result == StepResult::Failed) line.DrainUntilQuiet(LineChannel::kSettleQuiet, LineChannel::kSettleLimit);
    line.Purge();
    frame.echoSink = nullptr;
    log_.close();
    if (noSenderStarted_) s.ReportStatus("No sender started");
    else if (result == StepResult::Next) s.ReportStatus("Recive files : end ");
    outcome_ = result == StepResult::Next ? TransferOutcome::Success : TransferOutcome::Failed;
  } catch (const TransferCancelled&) {
    // The temporary file keeps what was written.
    closeOutputQuietly();
    frame.SendCancelSequence();
    line.DrainUntilQuiet(LineChannel::kSettleQuiet, LineChannel::kSettleLimit);  // the sender's bytes in flight
    line.SetLineMode(LineMode::Configured);
    frame.echoSink = nullptr;
    log_.close();
    outcome_ = TransferOutcome::Cancelled;
  }
}

int Receiver::senderWaitInEffect() const {
  if (senderWaitSeconds >= 0) return senderWaitSeconds;
  // The designed first wait: five ZRINITs, one receive timeout after each.
  return 5 * int(std::chrono::duration_cast<std::chrono::seconds>(engine_.frame().receiveTimeout()).count());
}

StepResult Receiver::ReceiveBatch() {
  WaitResult r = WaitForFile();
  if (r == WaitResult::Nothing && !engine_.frame().zmodemSeen()) noSenderStarted_ = true;
  if (r == WaitResult::Nothing || r == WaitResult::SessionEnd) return StepResult::Next;
  if (r == WaitResult::File && ReceiveFiles() == StepResult::Next) return StepResult::Next;
  engine_.frame().SendCancelSequence();
  closeOutputQuietly();
  return StepResult::Failed;
}

void Receiver::sendZrinitOrRefusal() {
  // ZP0/ZP1 carry the buffer length low byte first, ZF1 its bits 16..23.
  HeaderData data = HeaderData::Position(uint32_t(engine_.options().zmodem.recvAckInterval));
  data[ZF0] = (CANFDX | CANOVIO | CANFC32) | (engine_.frame().escapeAllControl() ? ESCCTL : 0);
  engine_.frame().SendHexHeader(nextHeaderType_, data);
}

Receiver::WaitResult Receiver::WaitForFile() {
  SessionContext& s = engine_.session();
  FrameLayer& frame = engine_.frame();

  initState_ = InitState::FirstZrinitDue;
  int stray = 0;
  const int attempts = frame.zmodemSeen() ? 15 : 5;
  // Before any sender: a wait the user chose, in time rather than attempts.
  const bool timedWait = !frame.zmodemSeen() && senderWaitSeconds >= 0;
  const uint64_t waitStart = engine_.clock().nowMs();
  auto moreAttempts = [&](int attempt) {
    if (!timedWait || frame.zmodemSeen()) return attempt < attempts;
    return senderWaitSeconds == 0 || engine_.clock().nowMs() - waitStart < uint64_t(senderWaitSeconds) * 1000;
  };
  for (int attempt = 0; moreAttempts(attempt); ++attempt) {
    sendZrinitOrRefusal();
    if (initState_ == InitState::FirstZrinitDue && nextHeaderType_ == ZRINIT) {
      initState_ = InitState::FirstZrinitSent;
      stray = 0;
    } else {
      initState_ = InitState::Done;
      if (nextHeaderType_ == ZSKIP) nextHeaderType_ = ZRINIT;  // a refusal is sent once
    }

    bool nextAttempt = false;
    // Anything unexpected: the first one after our first ZRINIT is let pass.
    auto strayHeader = [&] {
      ++stray;
      if (!(initState_ == InitState::FirstZrinitSent && stray < 2)) {
        initState_ = InitState::Done;
        nextAttempt = true;
      }
    };
    while (!nextAttempt) {
      s.CheckCancel();
      const HeaderRead h = frame.ReceiveHeader();
      if (frame.zmodemSeen()) s.verbosity = 2;
      const HeaderData& rx = h.data;
      if (h.status == ReadStatus::Cancelled) {
        initState_ = InitState::Done;
        return WaitResult::Failed;
      }
      if (h.status == ReadStatus::Timeout) {
        // A timeout right after the first ZRINIT keeps the first-exchange handling.
        initState_ = initState_ == InitState::FirstZrinitSent ? InitState::FirstZrinitDue : InitState::Done;
        nextAttempt = true;
        continue;
      }
      if (h.status != ReadStatus::Ok) {
        strayHeader();
        continue;
      }
      switch (h.type) {
        case ZRQINIT:
          // The sender's ZRQINIT crossing our first ZRINIT needs no second one.
          if (initState_ == InitState::FirstZrinitSent) {
            initState_ = InitState::Done;
          } else {
            initState_ = InitState::Done;
            nextAttempt = true;
          }
          break;
        case ZCOMPL:
          initState_ = InitState::Done;
          break;
        case ZSINIT: {
          initState_ = InitState::Done;
          frame.SetEscapeAllControl((rx[ZF0] & TESCCTL) != 0);
          uint8_t incoming[kAttentionLength + 2] = {};
          const SubpacketRead end = frame.ReceiveDataSubpacket(incoming, kAttentionLength);
          if (end.is(FrameEnd::CrcW)) {
            // Only a complete string replaces the one we keep.
            int n = end.count;
            if (n < 0) n = 0;
            if (n > kAttentionLength + 1) n = kAttentionLength + 1;
            std::memset(attention_, 0, sizeof attention_);
            std::memcpy(attention_, incoming, size_t(n));
          }
          frame.SendHexHeader(end.is(FrameEnd::CrcW) ? ZACK : ZNAK, frame.lastSentData());
          break;
        }
        case ZFILE: {
          initState_ = InitState::Done;
          fileConversion_ = int8_t(rx[ZF0]);
          fileManagement_ = int8_t(rx[ZF1]);
          fileTransport_ = int8_t(rx[ZF2]);
          nextHeaderType_ = ZRINIT;
          const SubpacketRead end = readSubpacket();
          fileBlockLength_ = end.is(FrameEnd::CrcW) ? end.count : 0;
          engine_.line().SetLineMode(LineMode::FileData);
          if (end.is(FrameEnd::CrcW)) return WaitResult::File;
          frame.SendHexHeader(ZNAK, frame.lastSentData());
          break;
        }
        case ZFIN:
          initState_ = InitState::Done;
          AcknowledgeFinish();
          return WaitResult::SessionEnd;
        case ZCAN:
          initState_ = InitState::Done;
          return WaitResult::Failed;
        case ZFREECNT:
          initState_ = InitState::Done;
          // Free space: no limit we know of.
          frame.SendHexHeader(ZACK, HeaderData::Position(0xFFFFFFFFu));
          break;
        case ZCOMMAND: {
          initState_ = InitState::Done;
          uint8_t commandFlags = rx[ZF0];
          if (!readSubpacket().is(FrameEnd::CrcW)) {
            frame.SendHexHeader(ZNAK, frame.lastSentData());
            break;
          }
          // A partner's command is never executed; it is answered as done, status 0.
          engine_.line().Purge();
          int answers = 0;
          for (;;) {
            frame.SendHexHeader(ZCOMPL, HeaderData::Position(0));
            if (++answers >= 20) break;
            if (frame.ReceiveHeader(FrameLayer::NoiseEcho::Printable).is(ZFIN)) break;
          }
          AcknowledgeFinish();
          if (commandFlags & ZCACK1) engine_.line().SetLineMode(LineMode::Configured);
          return WaitResult::SessionEnd;
        }
        case ZEOF:
          initState_ = InitState::Done;
          nextAttempt = true;
          break;
        default:
          strayHeader();
          break;
      }
    }
  }
  return WaitResult::Nothing;
}

StepResult Receiver::ReceiveFiles() {
  for (;;) {
    if (ReceiveFile() == StepResult::Failed) return StepResult::Failed;
    WaitResult next = WaitForFile();
    if (next == WaitResult::File) continue;
    return next == WaitResult::SessionEnd ? StepResult::Next : StepResult::Failed;
  }
}

StepResult Receiver::ReceiveFile() {
  SessionContext& s = engine_.session();
  FrameLayer& frame = engine_.frame();

  s.CheckCancel();
  s.progressTotal = 0;
  if (ProgressDisplay* d = s.display()) {
    d->SetProgress(0);
    d->SetFileName("");
    d->SetTypeText("Default");
    d->ResetStatusFlags();
  }
  lineEndStyle_ = LineEndStyle::Unknown;
  previousByte_ = 0;
  endOfTextSeen_ = false;

  if (!OpenReceivedFile(fileBuffer_, fileBlockLength_)) {
    reportFile(FileReport::Result::Skipped, "", openProblem_);
    ++filesNotStored_;
    nextHeaderType_ = ZSKIP;
    return StepResult::Skipped;
  }

  // From its start, or from the end of a partial the sender has confirmed.
  uint32_t received = startPosition_;  // bytes of the file we hold
  uint32_t framePos = startPosition_;  // where the data of the frame being read lies in the file
  int retries = kTriesPerPosition;
  bool lastLossQuiet = false;  // the last position lost to a quiet line
  int overLength = 0;      // subpackets too long for us, in a row
  bool awaitingTurn = false;  // a ZRPOS of ours the sender has not yet been seen to follow
  int stale = 0;           // frames passed over since we last asked or made progress
  uint64_t markMs = 0;     // when we last asked or made progress
  const uint64_t timeoutMs = uint64_t(std::chrono::milliseconds(frame.receiveTimeout()).count());
  // Data past this fails the file (none when no size was announced).
  const int64_t limit = info_.hasInfo && info_.length >= 0 ? 2 * info_.length + kExcessAllowance : -1;

  auto lostReason = [&] {
    const std::string at = " at byte " + std::to_string(received) + " of " + displayName_;
    if (overLength > 0)
      return displayName_ + ": the sender's blocks are too long (more than " +
             std::to_string(kMaxSubpacketLength) + " bytes)";
    return lastLossQuiet ? "the sender stopped answering" + at : "too many errors on the line" + at;
  };
  // A position lost: one try fewer. False when none are left.
  auto lose = [&](bool quiet) {
    lastLossQuiet = quiet;
    return --retries >= 0;
  };
  auto ask = [&](bool attention) {
    if (attention) SendAttention(attention_);
    frame.SendHexHeader(ZRPOS, HeaderData::Position(received));
    awaitingTurn = true;
    stale = 0;
    markMs = engine_.clock().nowMs();
  };
  // A frame we cannot use (the sender still on its way to our ZRPOS, or its data):
  // passed over, until there have been enough of them or the sender has had its time.
  // Outside such a wait it is a position lost, asked for at once.
  auto passOver = [&] {
    ++stale;
    if (!awaitingTurn) stale = kStaleHeadersBeforeAsking;
    if (stale < kStaleHeadersBeforeAsking && engine_.clock().nowMs() - markMs < timeoutMs) return true;
    if (!lose(false)) return false;
    ask(true);
    return true;
  };

  ask(false);
  enum class Step { NextHeader, Data };
  Step step = Step::NextHeader;
  for (;;) {
    if (step == Step::NextHeader) {
      s.CheckCancel();
      const HeaderRead h = frame.ReceiveHeader();
      if (h.status == ReadStatus::Timeout || h.is(ZNAK)) {
        if (!lose(h.status == ReadStatus::Timeout)) return failFile(lostReason());
        ask(false);
        continue;
      }
      if (h.status == ReadStatus::Error) {
        // A damaged header, or a long run of data passed over.
        if (!passOver()) return failFile(lostReason());
        continue;
      }
      // A cancel, ZSKIP, ZFIN, ZABORT or anything else in the middle of a file fails it.
      if (h.status != ReadStatus::Ok) return StepResult::Failed;
      switch (h.type) {
        case ZFILE:
          readSubpacket();  // dropped
          if (!lose(false)) return failFile(lostReason());
          ask(false);
          continue;
        case ZCRC:
          continue;  // a late answer to the question about a partial
        case ZDATA:
          if (h.position() > received) {
            // Data beyond what we hold: the sender was not yet turned round.
            if (!passOver()) return failFile(lostReason());
            continue;
          }
          framePos = h.position();  // before or at our position: the rest is used
          step = Step::Data;
          break;
        case ZEOF:
          if (h.position() != received) {
            // An early ZEOF: the data before it is still on its way.
            continue;
          }
          if (CloseReceivedFile()) return StepResult::Done;
          nextHeaderType_ = ZFERR;
          return StepResult::Failed;
        default:
          return StepResult::Failed;
      }
    }

    // Step::Data
    s.CheckCancel();
    const SubpacketRead end = readSubpacket();
    switch (end.status) {
      case ReadStatus::Ok: {
        overLength = 0;
        // At our position, or reaching past it: the data is used and acknowledged.
        const uint32_t endPos = framePos + uint32_t(end.count);
        const bool brought = framePos == received || endPos > received;
        if (brought) awaitingTurn = false;
        if (endPos > received) {
          const uint32_t skip = received - framePos;  // what we hold already
          if (limit >= 0 && int64_t(endPos) > limit) {
            closeOutputQuietly();
            nextHeaderType_ = ZFERR;
            return failFile(displayName_ + ": the sender sent more than twice its announced size (" +
                            std::to_string(info_.length) + " bytes)");
          }
          if (!WriteReceivedData(fileBuffer_ + skip, end.count - int(skip))) {
            // Nothing more can be stored: the file fails as a failed close would.
            int error = writeError_;
            closeOutputQuietly();
            failClose((error == kErrorDiskFull ? "Disk full: " : "Write error: ") + displayName_);
            nextHeaderType_ = ZFERR;
            return StepResult::Failed;
          }
          received = endPos;
          retries = kTriesPerPosition;
          stale = 0;
          markMs = engine_.clock().nowMs();
        }
        framePos = endPos;
        if (!brought) {
          // Data we held already: a repeat the sender made before it saw a later answer
          // of ours. No acknowledgement (the answer it waits for is on its way).
          if (end.end == FrameEnd::CrcW || end.end == FrameEnd::CrcE) step = Step::NextHeader;
          if (end.end != FrameEnd::CrcG && awaitingTurn && !passOver()) return failFile(lostReason());
          break;
        }
        if (end.end == FrameEnd::CrcW) {
          frame.SendHexHeader(ZACK, HeaderData::Position(received));
          engine_.line().WriteByteNow(XON);
          step = Step::NextHeader;
        } else if (end.end == FrameEnd::CrcQ) {
          frame.SendHexHeader(ZACK, HeaderData::Position(received));
        } else if (end.end == FrameEnd::CrcE) {
          step = Step::NextHeader;
        }
        updateProgress(received);
        break;
      }
      case ReadStatus::Cancelled:
        return StepResult::Failed;
      case ReadStatus::Error:
      case ReadStatus::Timeout:
        if (end.overLength && ++overLength >= 3) {
          // Three in a row is no line error: the sender's blocks are longer than we take.
          return failFile(lostReason());
        }
        if (!lose(end.status == ReadStatus::Timeout)) return failFile(lostReason());
        engine_.line().Purge();
        ask(end.status != ReadStatus::Timeout);
        step = Step::NextHeader;
        break;
    }
  }
}

SubpacketRead Receiver::readSubpacket() {
  // The frame layer's buffer convention holds one byte more than the length given.
  return engine_.frame().ReceiveDataSubpacket(fileBuffer_, kMaxSubpacketLength - 1);
}

StepResult Receiver::failFile(const std::string& why) {
  failClose(why);
  return StepResult::Failed;
}

void Receiver::SetFileChoicesForTest(FileType userChoice, int8_t conversion) {
  textForced_ = userChoice == FileType::Text;
  binaryForced_ = userChoice == FileType::Binary;
  fileConversion_ = conversion;
  lineEndStyle_ = LineEndStyle::Unknown;
  previousByte_ = 0;
  endOfTextSeen_ = false;
}

void Receiver::updateProgress(uint32_t received) {
  if (ProgressDisplay* d = engine_.session().display()) d->SetProgress(int32_t(received));
  engine_.session().ReportStatus("OK");
}

bool Receiver::OpenReceivedFile(const uint8_t* block, int length) {
  SessionContext& s = engine_.session();
  const TransferOptions& o = engine_.options();
  ProgressDisplay* d = s.display();

  info_ = ParseFileInfo(block, length);
  displayName_ = nameFromPartner(info_.name, o.partnerNames, engine_.kanji());
  openProblem_.clear();
  ++batchFile_;
  if (d) {
    BatchPosition at;
    at.fileNumber = batchFile_;
    if (info_.filesRemaining > 0) at.fileCount = batchFile_ - 1 + int(std::min<int64_t>(info_.filesRemaining, 1 << 30));
    if (info_.bytesRemaining >= 0) at.batchBytes = batchBytesBefore_ + info_.bytesRemaining;
    at.bytesBefore = batchBytesBefore_;
    d->SetBatchPosition(at);
  }
  if (info_.hasInfo && info_.length > 0) batchBytesBefore_ += info_.length;
  if (d) d->SetFileName(displayName_);
  // Only the last component of the partner's name is ours to use, and it must name a
  // file in the receive folder itself, in no more bytes than a file name may have.
  std::string name = lastComponent(displayName_);
  if (name.empty() || name == "." || name == "..") {
    s.ReportStatus("Skipped, not a file name: \"%s\"", displayName_.c_str());
    openProblem_ = "not a file name";
    return false;
  }
  displayName_ = name;
  finalPath_ = pathInFolder(s.CurrentFolder, displayName_);
  tempPath_.clear();
  // What is at the name now: only nothing or a file of ours to replace will do.
  if (name.size() > kMaxNameBytes) return refuseFile("name too long for the file system");
  switch (engine_.fs().entryKind(finalPath_)) {
    case FileSystem::EntryKind::None:
    case FileSystem::EntryKind::File: break;
    case FileSystem::EntryKind::Folder: return refuseFile("a folder of that name is in the way");
    case FileSystem::EntryKind::Link: return refuseFile("a link of that name is in the way");
    case FileSystem::EntryKind::Other: return refuseFile("something other than a file has that name");
    case FileSystem::EntryKind::Unusable: return refuseFile("the name cannot be used here");
  }

  thisBinary_ = !textForced_ || binaryForced_;
  // The management request of this engine's last send session (0 before any) overrides
  // the one of the sender's ZFILE, except an append request: replacing the file instead
  // would lose what the sender means to add to.
  if (engine_.sender().managementRequest() != 0 && fileManagement_ != ZMAPND)
    fileManagement_ = engine_.sender().managementRequest();
  if (fileConversion_ == ZCNL) {
    thisBinary_ = false;
  } else if (fileConversion_ == ZCBIN) {
    thisBinary_ = true;
  }
  // Appending is the sender's management choice, whatever its conversion.
  append_ = fileManagement_ == ZMAPND;

  // The mode text goes first: a display may announce the file when it learns its size.
  if (d) d->SetTypeText(thisBinary_ ? "Binary" : "Text");
  if (info_.hasInfo) {
    int64_t shown = info_.length < 0 ? 0 : info_.length > INT32_MAX ? INT32_MAX : info_.length;
    s.progressTotal = int32_t(shown);
    if (d) d->SetSizeText(uint32_t(uint64_t(info_.length)));
  }

  closeOutputQuietly();
  writeCount_ = 0;
  writeFailed_ = false;
  startPosition_ = 0;
  if (ReceiverResume::Applies(o.resumeInterrupted != 0, thisBinary_, append_)) {
    ReceiverResume::Start start = resume_.begin(engine_, s.CurrentFolder, displayName_, info_);
    if (start == ReceiverResume::Start::Busy) {
      openProblem_ = "being received by another transfer";
      return false;
    }
    if (start == ReceiverResume::Start::Partial) {
      tempPath_ = resume_.partialPath();
      startPosition_ = resume_.startPosition();
      output_ = engine_.fs().open(tempPath_, FileSystem::OpenMode::WriteExisting);
      if (output_ && startPosition_ > 0 && !output_->seek(startPosition_)) output_.reset();
      if (!output_) {
        resume_.release();
        startPosition_ = 0;
        s.ReportStatus("Skipped, cannot open %s", tempPath_.c_str());
        openProblem_ = "cannot open " + tempPath_;
        return false;
      }
      return true;
    }
  }
  if (!createTemporaryFile()) {
    s.ReportStatus("Skipped, cannot create a temporary file for \"%s\"", displayName_.c_str());
    openProblem_ = "cannot create a temporary file";
    return false;
  }
  if (append_ && !copyExistingForAppend()) {
    closeOutputQuietly();
    engine_.fs().deleteFile(tempPath_);
    return refuseFile("the file to append to cannot be read");
  }
  return true;
}

bool Receiver::refuseFile(const char* why) {
  // The reason first: the status line is cut after 256 characters.
  engine_.session().ReportStatus("Skipped, %s: \"%s\"", why, displayName_.c_str());
  openProblem_ = why;
  return false;
}

bool Receiver::createTemporaryFile() {
  const FileSystem& fs = engine_.fs();
  const std::string& folder = engine_.session().CurrentFolder;
  for (int i = 0; i < kTemporaryNames; ++i) {
    const std::string name = i == 0 ? std::string(kTempName) : "KESTRL_TEMP" + std::to_string(i) + ".TMP";
    if (name == displayName_) continue;  // never the name the file will have
    std::string path = pathInFolder(folder, name);
    // A new file or nothing: an earlier file, link, FIFO or device there is left alone.
    output_ = fs.open(path, FileSystem::OpenMode::CreateNew);
    if (output_) {
      tempPath_ = path;
      return true;
    }
    if (lastError() != kErrorAlreadyExists) return false;
  }
  return false;
}

bool Receiver::copyExistingForAppend() {
  if (engine_.fs().entryKind(finalPath_) == FileSystem::EntryKind::None) return true;  // nothing to add to
  std::unique_ptr<File> existing = engine_.fs().open(finalPath_, FileSystem::OpenMode::ReadRegular);
  if (!existing) return false;
  uint8_t buffer[8192];
  for (;;) {
    int n = existing->read(buffer, int(sizeof buffer));
    if (n < 0) return false;
    if (n == 0) return true;
    if (!output_->write(buffer, n)) return false;
  }
}

bool Receiver::flushWriteBuffer() {
  if (writeCount_ > 0 && output_ && !writeFailed_) {
    if (!output_->write(writeBuffer_, writeCount_)) {
      writeFailed_ = true;
      writeError_ = lastError();
    }
  }
  writeCount_ = 0;
  return !writeFailed_;
}

bool Receiver::WriteReceivedData(const uint8_t* data, int count) {
  if (!output_ || writeFailed_) return false;
  if (thisBinary_) {
    while (count > 0) {
      int n = std::min(count, kWriteBufferSize - writeCount_);
      std::memcpy(writeBuffer_ + writeCount_, data, size_t(n));
      writeCount_ += n;
      data += n;
      count -= n;
      if (writeCount_ == kWriteBufferSize && !flushWriteBuffer()) return false;
    }
    return true;
  }

  // Text: line ends become CR LF, decided once per file by the first line end seen;
  // a Ctrl-Z ends the text.
  if (endOfTextSeen_) return true;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    uint8_t c = data[i];
    uint8_t p = previousByte_;
    if (lineEndStyle_ == LineEndStyle::Unknown) {
      if (c == kLf) {
        lineEndStyle_ = p == kCr ? LineEndStyle::CrLf : LineEndStyle::Lf;
      } else if (p == kCr) {
        lineEndStyle_ = LineEndStyle::Cr;
        ok = putByte(kLf);  // completes the CR already written
      }
    }
    if ((c == kLf && lineEndStyle_ == LineEndStyle::Lf) || (c == kCr && lineEndStyle_ == LineEndStyle::Cr)) {
      ok = ok && putByte(kCr) && putByte(kLf);
    } else if (c == kCtrlZ) {
      endOfTextSeen_ = true;
      break;
    } else {
      ok = ok && putByte(c);
    }
    previousByte_ = c;
  }
  return ok;
}

void Receiver::closeOutputQuietly() {
  resume_.release();
  if (!output_) return;
  flushWriteBuffer();
  output_->close();
  output_.reset();
  writeCount_ = 0;
}

void Receiver::reportFile(FileReport::Result result, const std::string& path, const std::string& reason) {
  ProgressDisplay* d = engine_.session().display();
  if (!d) return;
  FileReport r;
  r.result = result;
  r.name = displayName_;
  r.path = path;
  r.size = info_.hasInfo && info_.length != FileInfo::kDefaultLength ? info_.length : -1;
  r.reason = reason;
  d->FileFinished(r);
}

bool Receiver::keepInTemporaryFile(const char* what) {
  // The data is whole: it stays where it is, and the batch goes on without this file.
  const std::string kept = tempPath_.substr(tempPath_.find_last_of('\\') + 1);
  engine_.session().ReportStatus("%s %s: kept in %s", what, displayName_.c_str(), kept.c_str());
  reportFile(FileReport::Result::Skipped, tempPath_, std::string(what) + " " + displayName_ + "; the data is in " + kept);
  ++filesNotStored_;
  return true;
}

bool Receiver::failClose(const std::string& why) {
  failureReason_ = why;
  reportFile(FileReport::Result::Failed, "", why);
  engine_.session().ReportStatus("%s", why.c_str());
  return false;
}

bool Receiver::CloseReceivedFile() {
  SessionContext& s = engine_.session();
  const FileSystem& fs = engine_.fs();

  const TransferOptions& o = engine_.options();
  const bool converting = !thisBinary_ && o.convertContents && textNeedsConversion(o.localText, o.partnerText);
  // The sender's time, and whether the write permission needs changing, go through the
  // open file where they can: each path lookup saved is a good share of what storing a
  // small file costs. A converted text file is a new file, and gets them by name.
  FileTime t;
  const bool timeWanted = info_.modificationTime != 0 && UnixTimeToFileTime(info_.modificationTime, t);
  bool timeSet = false;
  bool writableAsWanted = false;
  if (output_) {
    bool flushed = flushWriteBuffer();
    if (flushed && !converting) {
      if (timeWanted) timeSet = output_->setTimes(t, t);
      writableAsWanted = (info_.mode & kWriteBits) && output_->hasWriteBits();
    }
    bool closed = output_->close();
    int error = writeFailed_ ? writeError_ : lastError();
    output_.reset();
    if (!flushed || !closed) {
      // A short write (a full disk) never becomes a good file under its own name.
      return failClose(error == kErrorDiskFull ? "Disk full: " + displayName_
                                               : "Write error: " + displayName_);
    }
  }

  // The temporary name is never the file's own: the file always moves to its name. A
  // file already there (the user chose to replace it) is removed first, unless it is
  // read-only. Without conversion the rename, which never replaces, finds that out.
  // makeRoom gives nothing once the name is free, else the result this file ends with
  // (kept elsewhere, or failed).
  auto makeRoom = [&]() -> std::optional<bool> {
    uint32_t attributes = fs.getAttributes(finalPath_);
    if (attributes == kAttrInvalid) return failClose("Cannot read attributes: " + displayName_);
    if (attributes & kAttrReadOnly) {
      s.MessageBox(displayName_ + "\n  is read only.\nCan't write file.", "  ", MessageIcon::Exclamation);
      reportFile(FileReport::Result::Skipped, tempPath_,
                 "a read-only file of that name is kept; the data is in " + tempPath_);
      ++filesNotStored_;
      return true;
    }
    if (!fs.deleteFile(finalPath_)) return keepInTemporaryFile("Cannot replace");
    return std::nullopt;
  };
  if (converting) {
    if (fs.exists(finalPath_)) {
      if (std::optional<bool> ended = makeRoom()) return *ended;
    }
    if (convertReceivedTextFile(engine_.kanji(), fs, o.localText, o.partnerText, tempPath_, finalPath_) == kKanjiOk) {
      fs.deleteFile(tempPath_);
    } else if (fs.exists(finalPath_) && !fs.deleteFile(finalPath_)) {
      return keepInTemporaryFile("Cannot replace");
    } else if (!fs.renameFile(tempPath_, finalPath_)) {
      return keepInTemporaryFile("Cannot rename to");
    }
  } else if (!fs.renameFile(tempPath_, finalPath_)) {
    if (lastError() != kErrorAlreadyExists) return keepInTemporaryFile("Cannot rename to");
    if (std::optional<bool> ended = makeRoom()) return *ended;
    if (!fs.renameFile(tempPath_, finalPath_)) return keepInTemporaryFile("Cannot rename to");
  }
  resume_.finished(fs);  // a partial's record goes once the data have their name

  // A time the calendar conversion cannot hold (2038 and later) is not applied: the file
  // keeps the time it arrived, and the batch goes on.
  if (timeWanted && !timeSet && !fs.setFileTimes(finalPath_, t, t))
    return failClose("Cannot set the time of " + displayName_);
  if (info_.mode != 0 && !writableAsWanted) {
    uint32_t attributes = fs.getAttributes(finalPath_);
    if (attributes == kAttrInvalid) return failClose("Cannot read attributes: " + displayName_);
    if (info_.mode & kWriteBits) attributes &= ~kAttrReadOnly;
    else attributes |= kAttrReadOnly;
    if (!fs.setAttributes(finalPath_, attributes)) return failClose("Cannot set attributes of " + displayName_);
  }
  reportFile(FileReport::Result::Stored, finalPath_, "");
  return true;
}

void Receiver::SendAttention(const uint8_t* text) {
  using std::chrono::milliseconds;
  LineChannel& line = engine_.line();
  // A partner's string must not hold the line: its pauses share one budget.
  milliseconds budget = kAttentionPauseBudget;
  auto take = [&budget](milliseconds pause) {
    if (pause > budget) return false;
    budget -= pause;
    return true;
  };
  for (int i = 0; i <= kAttentionLength && text[i] != 0; ++i) {
    if (text[i] == kAttentionBreak) {
      if (take(milliseconds(1000))) line.SendBreak();  // the break holds the line a second
    } else if (text[i] == kAttentionPause) {
      if (take(milliseconds(1000))) line.Delay(milliseconds(1000));
    } else {
      line.WriteByteNow(text[i]);
      if (take(milliseconds(1))) line.Delay(milliseconds(1));
    }
  }
}

void Receiver::AcknowledgeFinish() {
  LineChannel& line = engine_.line();
  // The sender's "OO" is a courtesy: every file is stored by now. Senders that leave
  // at once may flush it off the line as they restore their terminal, so a quiet line
  // ends the wait after about a second (longer only when the line is slow enough to
  // need it); a stray byte in its place asks again with a fresh ZFIN.
  uint32_t baud = line.baudRate();
  std::chrono::milliseconds wait{1000};
  if (baud > 0) wait = std::max(wait, std::chrono::milliseconds(2 * 30 * 10 * 1000 / baud));
  for (int i = 0; i < 3; ++i) {
    line.Purge();
    engine_.frame().SendHexHeader(ZFIN, HeaderData::Position(0));
    int c = line.ReadByte(wait);
    if (c == 'O') {
      line.ReadByte(wait);  // the second "O"
      return;
    }
    if (c < 0) return;
  }
}

}  // namespace kestrel
