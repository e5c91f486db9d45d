// The receiving side of ZMODEM.
//
// A receive: announce ZRINIT (our buffer length and capabilities), wait for ZFILE, open
// "KESTRL_TEMP.TMP" in the receive folder, ask for the data from position 0 (ZRPOS),
// take data subpackets (acknowledging ZCRCQ and ZCRCW), and at ZEOF close the file,
// rename or convert it to its own name and apply the sender's time and mode. Then
// ZRINIT again for the next file, until ZFIN, which is answered before the sender's
// "OO". Errors are retried by asking again for the current position (ZRPOS): five in a
// row before the first good subpacket, twenty after one.
#include "engine/receiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/engine.h"
#include "engine/unix_time.h"
#include "kanji/file_names.h"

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
  SessionContext& s = engine_.session;
  ZmodemState& z = engine_.zmodem;
  LineChannel& line = engine_.line;
  FrameLayer& frame = engine_.frame;

  s.role = TransferRole::Receiving;
  s.ReportStatus("Recive files : start ");
  z.receiveTimeout = LineChannel::Tenths(30);
  failureReason_.clear();
  filesNotStored_ = 0;
  // Every receive opens with ZRINIT, whatever the last one ended with.
  nextHeaderType_ = ZRINIT;
  line.ResetOutput();
  line.Purge();  // stale input is no sender's answer

  try {
    s.verbosity = 2;
    z.zmodemSeen = false;
    FileType type = s.SelectedFileType();
    textForced_ = type == FileType::Text;
    binaryForced_ = type == FileType::Binary;
    z.escapeAllControl = engine_.options.zmodem.escapeAllControl != 0;

    // No receive without its log; the reason is kept for the front end to tell.
    if (!log_.open(logPath.empty() ? ReceiveLog::DefaultPath() : logPath)) {
      failureReason_ = "cannot create the receive log: " + log_.error();
      outcome_ = TransferOutcome::Failed;
      return;
    }
    frame.echoSink = [this](uint8_t b) { log_.put(b); };

    line.SetLineMode(LineMode::Transfer);
    StepResult result = ReceiveBatch();
    if (result == StepResult::Failed) {
      closeOutputQuietly();
      frame.SendCancelSequence();
      s.MessageBox("Error", "  ", MessageIcon::Exclamation);
    }
    line.SetLineMode(LineMode::Configured);
    // A sender that never saw a good header from us may not have noticed the first.
    if (result == StepResult::Failed && !z.zmodemSeen) frame.SendCancelSequence();
    if (result == StepResult::Failed) line.DrainUntilQuiet(LineChannel::kSettleQuiet, LineChannel::kSettleLimit);
    line.Purge();
    frame.echoSink = nullptr;
    log_.close();
    if (result == StepResult::Next) s.ReportStatus("Recive files : end ");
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

StepResult Receiver::ReceiveBatch() {
  WaitResult r = WaitForFile();
  if (r == WaitResult::Nothing || r == WaitResult::SessionEnd) return StepResult::Next;
  if (r == WaitResult::File && ReceiveFiles() == StepResult::Next) return StepResult::Next;
  engine_.frame.SendCancelSequence();
  closeOutputQuietly();
  return StepResult::Failed;
}

void Receiver::sendZrinitOrRefusal() {
  ZmodemState& z = engine_.zmodem;
  // ZP0/ZP1 carry the buffer length low byte first, ZF1 its bits 16..23.
  HeaderData data = HeaderData::Position(uint32_t(engine_.options.zmodem.recvAckInterval));
  data[ZF0] = (CANFDX | CANOVIO | CANFC32) | (z.escapeAllControl ? ESCCTL : 0);
  engine_.frame.SendHexHeader(nextHeaderType_, data);
}

Receiver::WaitResult Receiver::WaitForFile() {
  SessionContext& s = engine_.session;
  ZmodemState& z = engine_.zmodem;
  FrameLayer& frame = engine_.frame;

  initState_ = InitState::FirstZrinitDue;
  int stray = 0;
  const int attempts = z.zmodemSeen ? 15 : 5;
  for (int attempt = 0; attempt < attempts; ++attempt) {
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
          z.escapeAllControl = (rx[ZF0] & TESCCTL) != 0;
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
          const SubpacketRead end = frame.ReceiveDataSubpacket(fileBuffer_, kFileBufferLength);
          fileBlockLength_ = end.is(FrameEnd::CrcW) ? end.count : 0;
          engine_.line.SetLineMode(LineMode::FileData);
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
          if (!frame.ReceiveDataSubpacket(fileBuffer_, kFileBufferLength).is(FrameEnd::CrcW)) {
            frame.SendHexHeader(ZNAK, frame.lastSentData());
            break;
          }
          // A partner's command is never executed; it is answered as done, status 0.
          engine_.line.Purge();
          z.errorCount = 0;
          for (;;) {
            frame.SendHexHeader(ZCOMPL, HeaderData::Position(0));
            if (++z.errorCount >= 20) break;
            if (frame.ReceiveHeader(FrameLayer::NoiseEcho::Printable).is(ZFIN)) break;
          }
          AcknowledgeFinish();
          if (commandFlags & ZCACK1) engine_.line.SetLineMode(LineMode::Configured);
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
  SessionContext& s = engine_.session;
  ZmodemState& z = engine_.zmodem;
  FrameLayer& frame = engine_.frame;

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
    ++filesNotStored_;
    nextHeaderType_ = ZSKIP;
    return StepResult::Skipped;
  }

  // Every file is asked for from its start: a part left from an earlier try is not
  // resumed.
  uint32_t received = 0;
  int retries = 5;

  enum class Step { AskPosition, NextHeader, Data };
  Step step = Step::AskPosition;
  for (;;) {
    if (step == Step::AskPosition) {
      frame.SendHexHeader(ZRPOS, HeaderData::Position(received));
      step = Step::NextHeader;
    }

    if (step == Step::NextHeader) {
      s.CheckCancel();
      const HeaderRead h = frame.ReceiveHeader();
      if (h.status == ReadStatus::Timeout || h.is(ZNAK)) {
        if (--retries < 0) return StepResult::Failed;
        frame.ReceiveDataSubpacket(fileBuffer_, kFileBufferLength);  // dropped
        step = Step::AskPosition;
        continue;
      }
      if (h.status == ReadStatus::Error) {
        if (--retries < 0) return StepResult::Failed;
        SendAttention(attention_);
        step = Step::AskPosition;
        continue;
      }
      // A cancel, ZSKIP, ZFIN, ZABORT or anything else in the middle of a file fails it.
      if (h.status != ReadStatus::Ok) return StepResult::Failed;
      switch (h.type) {
        case ZFILE:
          frame.ReceiveDataSubpacket(fileBuffer_, kFileBufferLength);  // dropped
          step = Step::AskPosition;
          continue;
        case ZDATA:
          if (h.position() != received) {
            if (--retries < 0) return StepResult::Failed;
            SendAttention(attention_);
            step = Step::AskPosition;
            continue;
          }
          step = Step::Data;
          break;
        case ZEOF:
          if (h.position() != received) {
            // An early ZEOF: the data before it is still on its way.
            z.errorCount = 0;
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
    const SubpacketRead end = frame.ReceiveDataSubpacket(fileBuffer_, kFileBufferLength);
    switch (end.status) {
      case ReadStatus::Ok: {
        retries = 20;
        if (!WriteReceivedData(fileBuffer_, end.count)) {
          // Nothing more can be stored: the file fails as a failed close would.
          int error = writeError_;
          closeOutputQuietly();
          failClose((error == kErrorDiskFull ? "Disk full: " : "Write error: ") + displayName_);
          nextHeaderType_ = ZFERR;
          return StepResult::Failed;
        }
        received += uint32_t(end.count);
        if (end.end == FrameEnd::CrcW) {
          frame.SendHexHeader(ZACK, HeaderData::Position(received));
          engine_.line.WriteByteNow(XON);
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
        if (--retries < 0) return StepResult::Failed;
        engine_.line.Purge();
        SendAttention(attention_);
        step = Step::AskPosition;
        break;
    }
  }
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
  if (ProgressDisplay* d = engine_.session.display()) d->SetProgress(int32_t(received));
  engine_.session.ReportStatus("OK");
}

bool Receiver::OpenReceivedFile(const uint8_t* block, int length) {
  SessionContext& s = engine_.session;
  const TransferOptions& o = engine_.options;
  ProgressDisplay* d = s.display();

  info_ = ParseFileInfo(block, length);
  displayName_ = nameFromPartner(info_.name, o.fileNamesEuc != 0, engine_.kanji);
  if (d) d->SetFileName(displayName_);
  // Only the last component of the partner's name is ours to use, and it must name a
  // file in the receive folder itself.
  std::string name = lastComponent(displayName_);
  if (name.empty() || name == "." || name == "..") {
    s.ReportStatus("Skipped, not a file name: \"%s\"", displayName_.c_str());
    return false;
  }
  displayName_ = name;
  finalPath_ = pathInFolder(s.CurrentFolder, displayName_);
  tempPath_ = pathInFolder(s.CurrentFolder, kTempName);
  openMode_ = FileSystem::OpenMode::CreateTruncate;

  thisBinary_ = !textForced_ || binaryForced_;
  if (engine_.zmodem.managementRequest != 0) fileManagement_ = engine_.zmodem.managementRequest;
  if (fileConversion_ == ZCNL) {
    thisBinary_ = false;
  } else if (fileConversion_ == ZCBIN) {
    thisBinary_ = true;
  } else if (fileManagement_ == ZMAPND) {
    openMode_ = FileSystem::OpenMode::WriteExisting;
  }

  // The mode text goes first: a display may announce the file when it learns its size.
  if (d) d->SetTypeText(thisBinary_ ? "Binary" : "Text");
  if (info_.hasInfo) {
    int64_t shown = info_.length < 0 ? 0 : info_.length > INT32_MAX ? INT32_MAX : info_.length;
    s.progressTotal = int32_t(shown);
    if (d) d->SetSizeText(uint32_t(uint64_t(info_.length)));
  }

  closeOutputQuietly();
  output_ = engine_.fs.open(tempPath_, openMode_);
  if (!output_) {
    s.ReportStatus("Cannot open %s", tempPath_.c_str());
    return false;
  }
  writeCount_ = 0;
  writeFailed_ = false;
  return true;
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
  if (!output_) return;
  flushWriteBuffer();
  output_->close();
  output_.reset();
  writeCount_ = 0;
}

bool Receiver::failClose(const std::string& why) {
  failureReason_ = why;
  engine_.session.ReportStatus("%s", why.c_str());
  return false;
}

bool Receiver::CloseReceivedFile() {
  SessionContext& s = engine_.session;
  const FileSystem& fs = engine_.fs;

  if (output_) {
    bool flushed = flushWriteBuffer();
    bool closed = output_->close();
    int error = writeFailed_ ? writeError_ : lastError();
    output_.reset();
    if (!flushed || !closed) {
      // A short write (a full disk) never becomes a good file under its own name.
      return failClose(error == kErrorDiskFull ? "Disk full: " + displayName_
                                               : "Write error: " + displayName_);
    }
  }

  if (finalPath_ != tempPath_) {
    if (fs.exists(finalPath_)) {
      uint32_t attributes = fs.getAttributes(finalPath_);
      if (attributes == kAttrInvalid) return failClose("Cannot read attributes: " + displayName_);
      if (attributes & kAttrReadOnly) {
        s.MessageBox(displayName_ + "\n  is read only.\nCan't write file.", "  ", MessageIcon::Exclamation);
        ++filesNotStored_;
        return true;
      }
      if (!fs.deleteFile(finalPath_)) return failClose("Cannot replace " + displayName_);
    }
    bool renamed = false;
    if (!thisBinary_ && engine_.options.convertContents) {
      if (engine_.kanji.convertFile(fs, EucJp, ShiftJis, tempPath_, finalPath_) == kKanjiOk) {
        fs.deleteFile(tempPath_);
        renamed = true;
      } else if (fs.exists(finalPath_) && !fs.deleteFile(finalPath_)) {
        return failClose("Cannot replace " + displayName_);
      }
    }
    if (!renamed && !fs.renameFile(tempPath_, finalPath_)) return failClose("Cannot rename to " + displayName_);
  }

  // A time the calendar conversion cannot hold (2038 and later) is not applied: the file
  // keeps the time it arrived, and the batch goes on.
  FileTime t;
  if (info_.modificationTime != 0 && UnixTimeToFileTime(info_.modificationTime, t) &&
      !fs.setFileTimes(finalPath_, t, t))
    return failClose("Cannot set the time of " + displayName_);
  if (info_.mode != 0) {
    uint32_t attributes = fs.getAttributes(finalPath_);
    if (attributes == kAttrInvalid) return failClose("Cannot read attributes: " + displayName_);
    if (info_.mode & kWriteBits) attributes &= ~kAttrReadOnly;
    else attributes |= kAttrReadOnly;
    if (!fs.setAttributes(finalPath_, attributes)) return failClose("Cannot set attributes of " + displayName_);
  }
  return true;
}

void Receiver::SendAttention(const uint8_t* text) {
  LineChannel& line = engine_.line;
  for (int i = 0; i <= kAttentionLength && text[i] != 0; ++i) {
    if (text[i] == kAttentionBreak) {
      line.SendBreak();
    } else if (text[i] == kAttentionPause) {
      line.Delay(std::chrono::seconds(1));
    } else {
      line.WriteByteNow(text[i]);
      line.Delay(std::chrono::milliseconds(1));
    }
  }
}

void Receiver::AcknowledgeFinish() {
  LineChannel& line = engine_.line;
  // The sender's "OO" is a courtesy: every file is stored by now. Senders that leave
  // at once may flush it off the line as they restore their terminal, so a quiet line
  // ends the wait after about a second (longer only when the line is slow enough to
  // need it); a stray byte in its place asks again with a fresh ZFIN.
  uint32_t baud = line.baudRate();
  std::chrono::milliseconds wait{1000};
  if (baud > 0) wait = std::max(wait, std::chrono::milliseconds(2 * 30 * 10 * 1000 / baud));
  for (int i = 0; i < 3; ++i) {
    line.Purge();
    engine_.frame.SendHexHeader(ZFIN, HeaderData::Position(0));
    int c = line.ReadByte(wait);
    if (c == 'O') {
      line.ReadByte(wait);  // the second "O"
      return;
    }
    if (c < 0) return;
  }
}

}  // namespace kestrel
