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
  z.receiveTimeout = 30;
  failureReason_.clear();
  filesNotStored_ = 0;
  batchFile_ = 0;
  batchBytesBefore_ = 0;
  // Every receive opens with ZRINIT, whatever the last one ended with.
  nextHeaderType = ZRINIT;

  try {
    s.verbosity = 2;
    z.zmodemSeen = false;
    int type = s.SelectedFileType();
    textForced = type == 1;
    binaryForced = type == 2;
    z.escapeAllControl = engine_.options.zmodem.escapeAllControl != 0;

    // No receive without its log; the reason is kept for the front end to tell.
    if (!log_.open(logPath.empty() ? ReceiveLog::DefaultPath() : logPath)) {
      failureReason_ = "cannot create the receive log: " + log_.error();
      outcome_ = TransferOutcome::Failed;
      return;
    }
    frame.echoSink = [this](uint8_t b) { log_.put(b); };

    line.SetLineMode(1);
    int result = ReceiveBatch();
    if (result == -1) {
      closeOutputQuietly();
      frame.SendCancelSequence();
      s.MessageBox("Error", "  ", MessageIcon::Exclamation);
    }
    line.SetLineMode(0);
    // A sender that never saw a good header from us may not have noticed the first.
    if (result == -1 && !z.zmodemSeen) frame.SendCancelSequence();
    line.Purge();
    frame.echoSink = nullptr;
    log_.close();
    if (result == 0) s.ReportStatus("Recive files : end ");
    outcome_ = result == 0 ? TransferOutcome::Success : TransferOutcome::Failed;
  } catch (const TransferCancelled&) {
    // The temporary file keeps what was written.
    closeOutputQuietly();
    frame.SendCancelSequence();
    line.Purge();
    line.SetLineMode(0);
    frame.echoSink = nullptr;
    log_.close();
    outcome_ = TransferOutcome::Cancelled;
  }
}

int Receiver::ReceiveBatch() {
  int r = WaitForFile();
  if (r == 0 || r == ZCOMPL) return 0;
  if (r == ZFILE && ReceiveFiles() == 0) return 0;
  engine_.frame.SendCancelSequence();
  closeOutputQuietly();
  return -1;
}

void Receiver::sendZrinitOrRefusal() {
  ZmodemState& z = engine_.zmodem;
  // ZP0/ZP1 carry the buffer length low byte first, ZF1 its bits 16..23.
  engine_.frame.StoreHeaderPosition(uint32_t(engine_.options.zmodem.recvAckInterval));
  z.transmitHeader[ZF0] = (CANFDX | CANOVIO | CANFC32) | (z.escapeAllControl ? ESCCTL : 0);
  engine_.frame.SendHexHeader(nextHeaderType, z.transmitHeader);
}

int Receiver::WaitForFile() {
  SessionContext& s = engine_.session;
  ZmodemState& z = engine_.zmodem;
  FrameLayer& frame = engine_.frame;

  initState = 1;
  int stray = 0;
  const int attempts = z.zmodemSeen ? 15 : 5;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    sendZrinitOrRefusal();
    if (initState == 1 && nextHeaderType == ZRINIT) {
      initState = 2;
      stray = 0;
    } else {
      initState = 0;
      if (nextHeaderType == ZSKIP) nextHeaderType = ZRINIT;  // a refusal is sent once
    }

    bool nextAttempt = false;
    while (!nextAttempt) {
      s.CheckCancel();
      uint8_t* rx = z.receiveHeader;
      int type = frame.ReceiveHeader(rx, 0);
      switch (type) {
        case ZRQINIT:
          // The sender's ZRQINIT crossing our first ZRINIT needs no second one.
          if (initState == 2) {
            initState = 0;
          } else {
            initState = 0;
            nextAttempt = true;
          }
          break;
        case ZCOMPL:
          initState = 0;
          break;
        case ZSINIT: {
          initState = 0;
          z.escapeAllControl = (rx[ZF0] & TESCCTL) != 0;
          uint8_t incoming[kAttentionLength + 2] = {};
          int end = frame.ReceiveDataSubpacket(incoming, kAttentionLength);
          if (end == ResultGotCrcW) {
            // Only a complete string replaces the one we keep.
            int n = z.receivedCount;
            if (n < 0) n = 0;
            if (n > kAttentionLength + 1) n = kAttentionLength + 1;
            std::memset(attention, 0, sizeof attention);
            std::memcpy(attention, incoming, size_t(n));
          }
          frame.SendHexHeader(end == ResultGotCrcW ? ZACK : ZNAK, z.transmitHeader);
          break;
        }
        case ZFILE: {
          initState = 0;
          fileConversion = int8_t(rx[ZF0]);
          fileManagement = int8_t(rx[ZF1]);
          fileTransport = int8_t(rx[ZF2]);
          nextHeaderType = ZRINIT;
          int end = frame.ReceiveDataSubpacket(fileBuffer, kFileBufferLength);
          fileBlockLength = end == ResultGotCrcW ? z.receivedCount : 0;
          engine_.line.SetLineMode(3);
          if (end == ResultGotCrcW) return ZFILE;
          frame.SendHexHeader(ZNAK, z.transmitHeader);
          break;
        }
        case ZFIN:
          initState = 0;
          AcknowledgeFinish();
          return ZCOMPL;
        case ZCAN:
          initState = 0;
          return -1;
        case ZFREECNT:
          initState = 0;
          frame.StoreHeaderPosition(0xFFFFFFFFu);  // free space: no limit we know of
          frame.SendHexHeader(ZACK, z.transmitHeader);
          break;
        case ZCOMMAND: {
          initState = 0;
          uint8_t commandFlags = rx[ZF0];
          int end = frame.ReceiveDataSubpacket(fileBuffer, kFileBufferLength);
          if (end != ResultGotCrcW) {
            frame.SendHexHeader(ZNAK, z.transmitHeader);
            break;
          }
          // A partner's command is never executed; it is answered as done, status 0.
          frame.StoreHeaderPosition(0);
          engine_.line.Purge();
          z.errorCount = 0;
          for (;;) {
            frame.SendHexHeader(ZCOMPL, z.transmitHeader);
            if (++z.errorCount >= 20) break;
            uint8_t answer[4];
            if (frame.ReceiveHeader(answer, 1) == ZFIN) break;
          }
          AcknowledgeFinish();
          if (commandFlags & ZCACK1) engine_.line.SetLineMode(0);
          return ZCOMPL;
        }
        case ZEOF:
          initState = 0;
          nextAttempt = true;
          break;
        case ResultTimeout:
          // A timeout right after the first ZRINIT keeps the first-exchange handling.
          initState = initState == 2 ? 1 : 0;
          nextAttempt = true;
          break;
        default:
          ++stray;
          if (!(initState == 2 && stray < 2)) {
            initState = 0;
            nextAttempt = true;
          }
          break;
      }
    }
  }
  return 0;
}

int Receiver::ReceiveFiles() {
  for (;;) {
    int r = ReceiveFile();
    if (r == -1) return -1;
    if (r != ZEOF && r != ZSKIP) return r;
    int next = WaitForFile();
    if (next == ZFILE) continue;
    return next == ZCOMPL ? 0 : -1;
  }
}

int Receiver::ReceiveFile() {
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
  lineEndStyle = 0;
  previousByte = 0;
  endOfTextSeen = false;

  if (OpenReceivedFile(fileBuffer, fileBlockLength) == -1) {
    reportFile(FileReport::Result::Skipped, "", openProblem_);
    ++filesNotStored_;
    nextHeaderType = ZSKIP;
    return ZSKIP;
  }

  // Every file is asked for from its start: a part left from an earlier try is not
  // resumed.
  uint32_t received = 0;
  int retries = 5;
  uint8_t* rx = z.receiveHeader;

  enum class Step { AskPosition, NextHeader, Data };
  Step step = Step::AskPosition;
  for (;;) {
    if (step == Step::AskPosition) {
      frame.StoreHeaderPosition(received);
      frame.SendHexHeader(ZRPOS, z.transmitHeader);
      step = Step::NextHeader;
    }

    if (step == Step::NextHeader) {
      s.CheckCancel();
      int type = frame.ReceiveHeader(rx, 0);
      switch (type) {
        case ZNAK:
        case ResultTimeout:
          if (--retries < 0) return -1;
          frame.ReceiveDataSubpacket(fileBuffer, kFileBufferLength);  // dropped
          step = Step::AskPosition;
          continue;
        case ZFILE:
          frame.ReceiveDataSubpacket(fileBuffer, kFileBufferLength);  // dropped
          step = Step::AskPosition;
          continue;
        case ResultError:
          if (--retries < 0) return -1;
          SendAttention(attention);
          step = Step::AskPosition;
          continue;
        case ZDATA:
          if (FrameLayer::HeaderPosition(rx) != received) {
            if (--retries < 0) return -1;
            SendAttention(attention);
            step = Step::AskPosition;
            continue;
          }
          step = Step::Data;
          break;
        case ZEOF:
          if (FrameLayer::HeaderPosition(rx) != received) {
            // An early ZEOF: the data before it is still on its way.
            z.errorCount = 0;
            continue;
          }
          if (CloseReceivedFile() == 0) return ZEOF;
          nextHeaderType = ZFERR;
          return -1;
        default:
          // ZSKIP, ZFIN, ZCAN, ZABORT or anything else in the middle of a file.
          return -1;
      }
    }

    // Step::Data
    s.CheckCancel();
    int end = frame.ReceiveDataSubpacket(fileBuffer, kFileBufferLength);
    switch (end) {
      case ResultGotCrcW:
      case ResultGotCrcQ:
      case ResultGotCrcG:
      case ResultGotCrcE: {
        retries = 20;
        if (WriteReceivedData(fileBuffer, z.receivedCount) != 0) {
          // Nothing more can be stored: the file fails as a failed close would.
          int error = writeError_;
          closeOutputQuietly();
          failClose((error == kErrorDiskFull ? "Disk full: " : "Write error: ") + displayName);
          nextHeaderType = ZFERR;
          return -1;
        }
        received += uint32_t(z.receivedCount);
        if (end == ResultGotCrcW) {
          frame.StoreHeaderPosition(received);
          frame.SendHexHeader(ZACK, z.transmitHeader);
          engine_.line.WriteByteNow(XON);
          step = Step::NextHeader;
        } else if (end == ResultGotCrcQ) {
          frame.StoreHeaderPosition(received);
          frame.SendHexHeader(ZACK, z.transmitHeader);
        } else if (end == ResultGotCrcE) {
          step = Step::NextHeader;
        }
        updateProgress(received);
        break;
      }
      case ZCAN:
        return -1;
      case ResultError:
      case ResultTimeout:
        if (--retries < 0) return -1;
        engine_.line.Purge();
        SendAttention(attention);
        step = Step::AskPosition;
        break;
      default:
        step = Step::AskPosition;
        break;
    }
  }
}

void Receiver::updateProgress(uint32_t received) {
  if (ProgressDisplay* d = engine_.session.display()) d->SetProgress(int32_t(received));
  engine_.session.ReportStatus("OK");
}

int Receiver::OpenReceivedFile(const uint8_t* block, int length) {
  SessionContext& s = engine_.session;
  const TransferOptions& o = engine_.options;
  ProgressDisplay* d = s.display();

  info = ParseFileInfo(block, length);
  displayName = nameFromPartner(info.name, o.fileNamesEuc != 0, engine_.kanji);
  openProblem_.clear();
  ++batchFile_;
  if (d) {
    BatchPosition at;
    at.fileNumber = batchFile_;
    if (info.filesRemaining > 0) at.fileCount = batchFile_ - 1 + int(std::min<int64_t>(info.filesRemaining, 1 << 30));
    if (info.bytesRemaining >= 0) at.batchBytes = batchBytesBefore_ + info.bytesRemaining;
    at.bytesBefore = batchBytesBefore_;
    d->SetBatchPosition(at);
  }
  if (info.hasInfo && info.length > 0) batchBytesBefore_ += info.length;
  if (d) d->SetFileName(displayName);
  // Only the last component of the partner's name is ours to use, and it must name a
  // file in the receive folder itself.
  std::string name = lastComponent(displayName);
  if (name.empty() || name == "." || name == "..") {
    s.ReportStatus("Skipped, not a file name: \"%s\"", displayName.c_str());
    openProblem_ = "not a file name";
    return -1;
  }
  displayName = name;
  finalPath = pathInFolder(s.CurrentFolder, displayName);
  tempPath = pathInFolder(s.CurrentFolder, kTempName);
  openMode = FileSystem::OpenMode::CreateTruncate;

  thisBinary = !textForced || binaryForced;
  if (engine_.zmodem.managementRequest != 0) fileManagement = engine_.zmodem.managementRequest;
  if (fileConversion == ZCNL) {
    thisBinary = false;
  } else if (fileConversion == ZCBIN) {
    thisBinary = true;
  } else if (fileManagement == ZMAPND) {
    openMode = FileSystem::OpenMode::WriteExisting;
  }

  // The mode text goes first: a display may announce the file when it learns its size.
  if (d) d->SetTypeText(thisBinary ? "Binary" : "Text");
  if (info.hasInfo) {
    int64_t shown = info.length < 0 ? 0 : info.length > INT32_MAX ? INT32_MAX : info.length;
    s.progressTotal = int32_t(shown);
    if (d) d->SetSizeText(uint32_t(uint64_t(info.length)));
  }

  closeOutputQuietly();
  output_ = engine_.fs.open(tempPath, openMode);
  if (!output_) {
    s.ReportStatus("Cannot open %s", tempPath.c_str());
    openProblem_ = "cannot create " + tempPath;
    return -1;
  }
  writeCount_ = 0;
  writeFailed_ = false;
  return 0;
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

int Receiver::WriteReceivedData(const uint8_t* data, int count) {
  if (!output_ || writeFailed_) return -1;
  if (thisBinary) {
    while (count > 0) {
      int n = std::min(count, kWriteBufferSize - writeCount_);
      std::memcpy(writeBuffer_ + writeCount_, data, size_t(n));
      writeCount_ += n;
      data += n;
      count -= n;
      if (writeCount_ == kWriteBufferSize && !flushWriteBuffer()) return -1;
    }
    return 0;
  }

  // Text: line ends become CR LF, decided once per file by the first line end seen;
  // a Ctrl-Z ends the text.
  if (endOfTextSeen) return 0;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    uint8_t c = data[i];
    uint8_t p = previousByte;
    if (lineEndStyle == 0) {
      if (c == kLf) {
        lineEndStyle = p == kCr ? 2 : 1;
      } else if (p == kCr) {
        lineEndStyle = 3;
        ok = putByte(kLf);  // completes the CR already written
      }
    }
    if ((c == kLf && lineEndStyle == 1) || (c == kCr && lineEndStyle == 3)) {
      ok = ok && putByte(kCr) && putByte(kLf);
    } else if (c == kCtrlZ) {
      endOfTextSeen = true;
      break;
    } else {
      ok = ok && putByte(c);
    }
    previousByte = c;
  }
  return ok ? 0 : -1;
}

void Receiver::closeOutputQuietly() {
  if (!output_) return;
  flushWriteBuffer();
  output_->close();
  output_.reset();
  writeCount_ = 0;
}

void Receiver::reportFile(FileReport::Result result, const std::string& path, const std::string& reason) {
  ProgressDisplay* d = engine_.session.display();
  if (!d) return;
  FileReport r;
  r.result = result;
  r.name = displayName;
  r.path = path;
  r.size = info.hasInfo && info.length != FileInfo::kDefaultLength ? info.length : -1;
  r.reason = reason;
  d->FileFinished(r);
}

int Receiver::failClose(const std::string& why) {
  failureReason_ = why;
  reportFile(FileReport::Result::Failed, "", why);
  engine_.session.ReportStatus("%s", why.c_str());
  return -1;
}

int Receiver::CloseReceivedFile() {
  SessionContext& s = engine_.session;
  const FileSystem& fs = engine_.fs;

  if (output_) {
    bool flushed = flushWriteBuffer();
    bool closed = output_->close();
    int error = writeFailed_ ? writeError_ : lastError();
    output_.reset();
    if (!flushed || !closed) {
      // A short write (a full disk) never becomes a good file under its own name.
      return failClose(error == kErrorDiskFull ? "Disk full: " + displayName
                                               : "Write error: " + displayName);
    }
  }

  if (finalPath != tempPath) {
    if (fs.exists(finalPath)) {
      uint32_t attributes = fs.getAttributes(finalPath);
      if (attributes == kAttrInvalid) return failClose("Cannot read attributes: " + displayName);
      if (attributes & kAttrReadOnly) {
        s.MessageBox(displayName + "\n  is read only.\nCan't write file.", "  ", MessageIcon::Exclamation);
        reportFile(FileReport::Result::Skipped, tempPath, "a read-only file of that name is kept; the data is in " + tempPath);
        ++filesNotStored_;
        return 0;
      }
      if (!fs.deleteFile(finalPath)) return failClose("Cannot replace " + displayName);
    }
    bool renamed = false;
    if (!thisBinary && engine_.options.convertContents) {
      if (engine_.kanji.convertFile(fs, EucJp, ShiftJis, tempPath, finalPath) == kKanjiOk) {
        fs.deleteFile(tempPath);
        renamed = true;
      } else if (fs.exists(finalPath) && !fs.deleteFile(finalPath)) {
        return failClose("Cannot replace " + displayName);
      }
    }
    if (!renamed && !fs.renameFile(tempPath, finalPath)) return failClose("Cannot rename to " + displayName);
  }

  // A time the calendar conversion cannot hold (2038 and later) is not applied: the file
  // keeps the time it arrived, and the batch goes on.
  FileTime t;
  if (info.modificationTime != 0 && UnixTimeToFileTime(info.modificationTime, t) &&
      !fs.setFileTimes(finalPath, t, t))
    return failClose("Cannot set the time of " + displayName);
  if (info.mode != 0) {
    uint32_t attributes = fs.getAttributes(finalPath);
    if (attributes == kAttrInvalid) return failClose("Cannot read attributes: " + displayName);
    if (info.mode & kWriteBits) attributes &= ~kAttrReadOnly;
    else attributes |= kAttrReadOnly;
    if (!fs.setAttributes(finalPath, attributes)) return failClose("Cannot set attributes of " + displayName);
  }
  reportFile(FileReport::Result::Stored, finalPath, "");
  return 0;
}

void Receiver::SendAttention(const uint8_t* text) {
  LineChannel& line = engine_.line;
  for (int i = 0; i <= kAttentionLength && text[i] != 0; ++i) {
    if (text[i] == kAttentionBreak) {
      line.SendBreak();
    } else if (text[i] == kAttentionPause) {
      line.Delay(1000);
    } else {
      line.WriteByteNow(text[i]);
      line.Delay(1);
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
  int waitMs = 1000;
  if (baud > 0) waitMs = std::max(waitMs, int(2 * 30 * 10 * 1000 / baud));
  engine_.frame.StoreHeaderPosition(0);
  for (int i = 0; i < 3; ++i) {
    line.Purge();
    engine_.frame.SendHexHeader(ZFIN, engine_.zmodem.transmitHeader);
    int c = line.ReadByteMs(waitMs);
    if (c == 'O') {
      line.ReadByteMs(waitMs);  // the second "O"
      return;
    }
    if (c < 0) return;
  }
}

}  // namespace kestrel
