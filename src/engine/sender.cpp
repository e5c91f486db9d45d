#include "engine/sender.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/file_info_block.h"
#include "kanji/file_names.h"

namespace kestrel {

using namespace zm;

namespace {

constexpr uint8_t kXoff7 = 0x93;  // XOFF with bit 7, as some lines deliver it

bool isXoff(int b) { return b == XOFF || b == kXoff7; }

}  // namespace

Sender::Sender(Engine& engine) : engine_(engine) {}
Sender::~Sender() = default;

// ---------------------------------------------------------------------------------------
// Session

void Sender::RunSendSession() {
  SessionContext& session = engine_.session;
  ZmodemState& zs = engine_.zmodem;
  LineChannel& line = engine_.line;

  session.role = TransferRole::Sending;
  session.ReportStatus("Send files : start ");
  outcome_ = TransferOutcome::None;
  failureReason_.clear();
  failedPath_.clear();
  failedWhat_.clear();

  try {
    session.verbosity = 0;
    zs.managementRequest = ZMCLOB;
    zs.zmodemSeen = false;
    // The YMODEM request of an earlier session says nothing about this partner.
    crcRequested = false;
    streaming = false;

    transferType_ = session.SelectedFileType();
    conversionRequest = transferType_ == 1 ? ZCNL : transferType_ == 2 ? ZCBIN : 0;

    const ZmodemOptions& zo = engine_.options.zmodem;
    windowSize = windowSpacing = 0;
    blockCap = 0;
    if (zo.sendWindowOff == 0) {
      uint32_t w = zo.sendWindowLength < 256 ? 256u : static_cast<uint32_t>(zo.sendWindowLength);
      windowSize = w & ~63u;
      windowSpacing = windowSize / 4;
      if (windowSpacing < 1024) blockCap = static_cast<int>(windowSpacing);
    }

    zs.escapeAllControl = zo.escapeAllControl != 0;
    zs.receiveTimeout = 600;
    engine_.frame.echoSink = nullptr;  // header-hunt echoes are discarded while sending
    line.SetLineMode(1);

    engine_.frame.StoreHeaderPosition(0);
    engine_.frame.SendHexHeader(ZRQINIT, zs.transmitHeader);

    bool failed = false;
    BatchPosition at;
    at.fileCount = static_cast<int>(session.SendList.size());
    at.batchBytes = 0;
    for (const FileEntry& entry : session.SendList) at.batchBytes += (int64_t(entry.sizeHigh) << 32) | entry.sizeLow;
    for (const FileEntry& entry : session.SendList) {
      ++at.fileNumber;
      if (ProgressDisplay* d = session.display()) d->SetBatchPosition(at);
      at.bytesBefore += (int64_t(entry.sizeHigh) << 32) | entry.sizeLow;
      int r = sendOneFile(entry);
      if (r == kFail) {
        failed = true;
        break;
      }
    }
    if (!failed) {
      if (zs.zmodemSeen) {
        sessionEnd();
      } else if (ymodemBatchEnd() == kFail) {
        failed = true;
      }
    }

    if (failed) {
      // Failure path: tell the receiver to stop and say so.
      closeFile();
      removeTemporary();
      line.FlushOutput();
      engine_.frame.SendCancelSequence();
      session.MessageBox("Error", "  ", MessageIcon::Exclamation);
      outcome_ = TransferOutcome::Failed;
    } else {
      outcome_ = TransferOutcome::Success;
    }
    line.SetLineMode(0);
    session.ReportStatus("Send files : end ");
  } catch (const TransferCancelled&) {
    // Abort path: the user's cancel. No message box and no end line. What is still
    // buffered goes out first, so that the cancel sequence is the last thing sent.
    closeFile();
    removeTemporary();
    line.FlushOutput();
    engine_.frame.SendCancelSequence();
    line.SetLineMode(0);
    outcome_ = TransferOutcome::Cancelled;
  }
}

void Sender::clearDisplay() {
  SessionContext& session = engine_.session;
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
  engine_.session.ReportStatus("%s", failureReason_.c_str());
}

void Sender::closeFile() { file_.reset(); }

void Sender::removeTemporary() {
  if (!usingTemporary_) return;
  engine_.fs.deleteFile(temporaryPath);
  usingTemporary_ = false;
}

// One entry of SendList: kOk (sent or skipped) or kFail.
int Sender::sendOneFile(const FileEntry& entry) {
  engine_.session.CheckCancel();
  clearDisplay();
  lineEndStyle = 0;

  std::string name;
  if (!prepareFile(entry, name)) {
    reportFile(entry, FileReport::Result::Failed, failedWhat_);
    return kFail;
  }

  int r = headerPhase(name);
  if (r == ZSKIP) {
    closeFile();
    removeTemporary();
    reportFile(entry, FileReport::Result::Skipped, "the receiver skipped it");
    return kOk;
  }
  if (r != kFail && !engine_.zmodem.zmodemSeen) r = ymodemDataPhase();
  // The temporary file stays until its last byte has gone out, on either protocol.
  closeFile();
  removeTemporary();
  reportFile(entry, r == kFail ? FileReport::Result::Failed : FileReport::Result::Sent,
             r == kFail ? failedWhat_ : std::string());
  return r == kFail ? kFail : kOk;
}

void Sender::reportFile(const FileEntry& entry, FileReport::Result result, const std::string& reason) {
  ProgressDisplay* d = engine_.session.display();
  if (!d) return;
  FileReport report;
  report.result = result;
  report.name = entry.sendName();
  report.path = entry.effectivePath();
  report.size = (int64_t(entry.sizeHigh) << 32) | entry.sizeLow;  // as listed
  report.reason = reason;
  d->FileFinished(report);
}

bool Sender::prepareFile(const FileEntry& entry, std::string& name) {
  const FileSystem& fs = engine_.fs;
  name = entry.sendName();
  fileName_ = name;
  filePath_ = entry.effectivePath();
  readRaw = transferType_ != 1;

  // Probe: the file must exist, be a file, and have a time.
  std::unique_ptr<File> probe = fs.open(filePath_, FileSystem::OpenMode::Read);
  if (!probe) {
    fileFailed("cannot be read");
    return false;
  }
  attributes = fs.getAttributes(filePath_);
  if (attributes == kAttrInvalid || (attributes & kAttrDirectory)) {
    fileFailed("cannot be read");
    return false;
  }
  cachedBlock = CachedBlock{};
  if (!fs.getLastWriteTime(filePath_, lastWriteTime)) {
    fileFailed("cannot be read");
    return false;
  }

  usingTemporary_ = false;
  if (transferType_ == 1 && engine_.options.convertContents) {
    temporaryPath = pathInFolder(engine_.session.PersonalFolder, kTemporaryName);
    fs.deleteFile(temporaryPath);
    if (engine_.kanji.convertFile(fs, ShiftJis, EucJp, filePath_, temporaryPath) == kKanjiOk) {
      usingTemporary_ = true;
      file_ = fs.open(temporaryPath, FileSystem::OpenMode::Read);
    } else {
      // A failed conversion is never an error: the file goes as it is.
      fs.deleteFile(temporaryPath);
    }
  }
  // Without a conversion the probe is the file to send, open at its start: keep it.
  if (!usingTemporary_) file_ = std::move(probe);
  probe.reset();
  if (!file_) {
    removeTemporary();
    fileFailed("cannot be read");
    return false;
  }
  uint64_t size = file_->size();
  if (size > 0xFFFFFFFFull) {
    // Positions on the line are 32 bits wide; such a file cannot be sent whole.
    closeFile();
    removeTemporary();
    fileFailed("is too large to send (4 GiB or more)");
    return false;
  }
  fileLength = static_cast<uint32_t>(size);
  return true;
}

// ---------------------------------------------------------------------------------------
// Header phase: the information block, after the session-start wait for the first file.

int Sender::headerPhase(const std::string& name) {
  SessionContext& session = engine_.session;
  ZmodemState& zs = engine_.zmodem;
  if (ProgressDisplay* d = session.display()) d->SetFileName(name);

  if (!zs.zmodemSeen) {
    session.ReportStatus("wait ZRINIT");
    if (sessionStartWait() == kFail) return kFail;
  }

  std::string partnerName = nameToPartner(name, engine_.options.fileNamesEuc != 0, engine_.kanji);
  int infoLength = BuildFileInfoBlock(transmit_, partnerName, fileLength, AnnouncedUnixTime(lastWriteTime),
                                      (attributes & kAttrReadOnly) != 0);

  session.progressTotal = static_cast<int32_t>(fileLength);
  if (ProgressDisplay* d = session.display()) {
    d->SetSizeText(fileLength);
    d->SetTypeText(conversionRequest == ZCBIN ? "Binary" : conversionRequest == ZCNL ? "Text" : "Default");
  }

  // A long name needs the long block; otherwise block 0 of YMODEM also carries the
  // length in 128-byte blocks in its last two bytes.
  int block0Length = 128;
  if (transmit_[125] != 0) {
    blockLength = 1024;
    block0Length = 1024;
  } else {
    if (zs.zmodemSeen) blockLength = 128;
    transmit_[127] = static_cast<uint8_t>((fileLength + 127ull) >> 7);
    transmit_[126] = static_cast<uint8_t>((fileLength + 127ull) >> 15);
  }

  if (zs.zmodemSeen) return zfileExchange(infoLength);
  return sendYmodemBlock(0, transmit_, block0Length);
}

// The first answer to ZRQINIT (and to the YMODEM batch end): kOk or kFail.
int Sender::sessionStartWait() {
  lastByte = 0;
  for (;;) {
    engine_.session.CheckCancel();
    int c = replyWait(800);
    switch (c) {
      case ZPAD:
        return zrinitExchange();
      case 0x15:  // NAK: YMODEM with the 8-bit checksum
        settleAfterRequest();
        return kOk;
      case 'C':
        crcRequested = true;
        settleAfterRequest();
        return kOk;
      case 'G':
        engine_.line.SetLineMode(2);
        streaming = true;
        blockLength = 1024;
        crcRequested = true;
        settleAfterRequest();
        return kOk;
      case CAN: {
        // Two CAN pairs in a row end the wait; one pair alone may be line noise.
        int next = replyWait(20);
        if (next == CAN && lastByte == CAN) return kFail;
        lastByte = next;
        break;
      }
      case ResultTimeout:
        engine_.session.ReportDiagnostic("Timeout");
        return kFail;
      default:
        lastByte = c;
        break;
    }
  }
}

int Sender::zrinitExchange() {
  ZmodemState& zs = engine_.zmodem;
  FrameLayer& frame = engine_.frame;
  for (int headers = 0; headers < 10; ++headers) {
    int r = frame.ReceiveHeader(zs.receiveHeader, 1);
    switch (r) {
      case ZRINIT:
        receiverFlags = zs.receiveHeader[ZF0];
        zs.sendCrc32 = (receiverFlags & CANFC32) != 0;
        if (receiverFlags & ESCCTL) zs.escapeAllControl = true;
        receiverBufferLength = zs.receiveHeader[ZP0] + 256 * zs.receiveHeader[ZP1];
        engine_.line.SetLineMode(2);
        engine_.session.ReportStatus("OK");
        return zsinitExchange();
      case ZCHALLENGE:
        frame.StoreHeaderPosition(zs.receivedPosition);
        frame.SendHexHeader(ZACK, zs.transmitHeader);
        break;
      case ZCOMMAND:
        frame.StoreHeaderPosition(0);
        frame.SendHexHeader(ZRQINIT, zs.transmitHeader);
        break;
      case ZRQINIT:
        if (zs.receiveHeader[ZF0] == ZCOMMAND) break;
        frame.SendHexHeader(ZNAK, zs.transmitHeader);
        break;
      case ResultTimeout:
      case ResultCarrierLost:
      case ZCAN:
        return kFail;
      default:
        frame.SendHexHeader(ZNAK, zs.transmitHeader);
        break;
    }
  }
  return kFail;
}

int Sender::zsinitExchange() {
  ZmodemState& zs = engine_.zmodem;
  FrameLayer& frame = engine_.frame;
  // Only when the user wants escaping that the receiver does not already do.
  if (!zs.escapeAllControl || (receiverFlags & ESCCTL)) return kOk;
  static const uint8_t kNoAttention[1] = {0};
  int errors = 0;
  for (;;) {
    frame.StoreHeaderPosition(0);
    zs.transmitHeader[ZF0] |= TESCCTL;
    frame.SendHexHeader(ZSINIT, zs.transmitHeader);
    frame.SendDataSubpacket(kNoAttention, 1, ZCRCW);
    int r = frame.ReceiveHeader(zs.receiveHeader, 1);
    if (r == ZACK) {
      engine_.session.ReportStatus("OK");
      return kOk;
    }
    if (r == ZCAN) return kFail;
    if (++errors >= 20) return kFail;
  }
}

// ZFILE and its answer: the data phase's result, ZSKIP, or kFail.
int Sender::zfileExchange(int blockLen) {
  ZmodemState& zs = engine_.zmodem;
  FrameLayer& frame = engine_.frame;
  LineChannel& line = engine_.line;
  for (;;) {
    zs.transmitHeader[ZF0] = conversionRequest;
    zs.transmitHeader[ZF1] = static_cast<uint8_t>(zs.managementRequest);
    zs.transmitHeader[ZF2] = 0;
    zs.transmitHeader[ZF3] = 0;
    frame.SendBinaryHeader(ZFILE, zs.transmitHeader);
    frame.SendDataSubpacket(transmit_, blockLen, ZCRCW);

    engine_.session.CheckCancel();
    int r = frame.ReceiveHeader(zs.receiveHeader, 1);
    bool resend = false;
    while (!resend) {
      switch (r) {
        case ZRINIT: {
          // A ZRINIT sent before the receiver saw our ZFILE: let it pass and see what
          // follows; when the line falls quiet, announce the file again.
          resend = true;
          int c;
          while ((c = line.ReadByte(50)) > 0) {
            if (c == ZPAD) {
              engine_.session.CheckCancel();
              r = frame.ReceiveHeader(zs.receiveHeader, 1);
              resend = false;
              break;
            }
          }
          break;
        }
        case ZSKIP:
          closeFile();
          return ZSKIP;
        case ZRPOS:
          sendPosition = zs.receivedPosition;
          // One less, so that the first subpacket is not forced to ZCRCW.
          lastSyncPosition = static_cast<int32_t>(zs.receivedPosition) - 1;
          if (!seekFile(sendPosition)) return kFail;
          cachedBlock.valid = false;
          return dataPhase();
        case ResultTimeout:
        case ResultCarrierLost:
        case ZABORT:
        case ZFIN:
        case ZCAN:
          return kFail;
        default:
          resend = true;
          break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Data phase (ZMODEM)

int Sender::dataPhase() {
  ZmodemState& zs = engine_.zmodem;
  FrameLayer& frame = engine_.frame;
  LineChannel& line = engine_.line;
  SessionContext& session = engine_.session;

  const uint32_t baud = line.baudRate();
  if (baud > 300) blockLength = 256;
  if (baud > 1200) blockLength = 512;
  if (baud > 2400) blockLength = 1024;
  if (receiverBufferLength != 0 && blockLength > receiverBufferLength) blockLength = receiverBufferLength;
  if (blockCap != 0 && blockLength > blockCap) blockLength = blockCap;

  ackedPosition = 0;
  int junk = 0;
  resyncRepeats = 0;

  for (;;) {
    // Frame start.
    int remaining = receiverBufferLength;
    uint32_t windowCount = 0;
    frame.StoreHeaderPosition(sendPosition);
    frame.SendBinaryHeader(ZDATA, zs.transmitHeader);

    int answer = kOk;  // the header that ends this frame, once one is in hand
    bool haveAnswer = false;
    bool endOfFile = false;
    while (!haveAnswer && !endOfFile) {
      int n;
      if (cachedBlock.valid) {
        n = cachedBlock.length;
      } else {
        n = readBlock(transmit_, blockLength);
        if (n < 0) {
          fileFailed("cannot be read");
          closeFile();
          return kFail;
        }
        cachedBlock.position = sendPosition;
        cachedBlock.length = n;
      }
      cachedBlock.valid = false;

      uint8_t e;
      if (n < blockLength) {
        e = ZCRCE;
      } else if (junk > 3) {
        e = ZCRCW;
      } else if (static_cast<int32_t>(sendPosition) == lastSyncPosition) {
        e = ZCRCW;
      } else if (receiverBufferLength != 0 && (remaining -= n) <= 0) {
        e = ZCRCW;
      } else if (windowSize != 0 && (windowCount += n) >= windowSpacing) {
        windowCount = 0;
        e = ZCRCQ;
      } else {
        e = ZCRCG;
      }

      frame.SendDataSubpacket(transmit_, n, e);
      sendPosition += n;
      if (ProgressDisplay* d = session.display()) d->SetProgress(static_cast<int32_t>(sendPosition));

      if (e == ZCRCW) {
        junk = 0;
        answer = resynchronise(false);
        haveAnswer = true;
        break;
      }

      // What has the receiver said meanwhile? Look without waiting.
      while (!haveAnswer && line.PollByte() != 0) {
        int b = line.lastPolledByte() & 0xFF;
        if (b == ZPAD || b == CAN) {
          int r = resynchronise(true);
          if (r == ZACK) continue;
          frame.SendDataSubpacket(nullptr, 0, ZCRCE);
          answer = r;
          haveAnswer = true;
        } else if (isXoff(b)) {
          line.ReadByte(100);
          ++junk;
        } else {
          ++junk;
        }
      }
      if (haveAnswer) break;

      // Stop and wait while a whole window is unacknowledged. A frame already ended
      // with ZCRCE is left alone: the ZEOF exchange collects the acknowledgement.
      if (windowSize != 0 && e != ZCRCE) {
        while (sendPosition - ackedPosition >= windowSize) {
          if (e != ZCRCQ) {
            frame.SendDataSubpacket(nullptr, 0, ZCRCQ);
            e = ZCRCQ;
          }
          int r = resynchronise(true);
          if (r == ZACK) continue;
          frame.SendDataSubpacket(nullptr, 0, ZCRCE);
          answer = r;
          haveAnswer = true;
          break;
        }
        if (haveAnswer) break;
      }

      if (n != blockLength) endOfFile = true;
    }

    if (haveAnswer) {
      int next = answerHandling(answer);
      if (next == kOk) continue;  // frame start
      return next;
    }

    // End of file: ZEOF until the receiver is done with it.
    bool restart = false;
    while (!restart) {
      frame.StoreHeaderPosition(sendPosition);
      frame.SendBinaryHeader(ZEOF, zs.transmitHeader);
      int r = resynchronise(false);
      switch (r) {
        case ZACK:
          break;
        case ZRPOS:
          restart = true;
          break;
        case ZRINIT:
          return ZRINIT;
        case ZSKIP:
          return ZSKIP;
        default:
          closeFile();
          return kFail;
      }
    }
  }
}

// After a frame ended with the receiver's header r: kOk to start the next frame, or the
// file's result (ZRINIT done, ZSKIP, kFail).
int Sender::answerHandling(int r) {
  LineChannel& line = engine_.line;
  for (;;) {
    switch (r) {
      case ZRINIT:
        return ZRINIT;
      case ZACK:
        engine_.session.ReportStatus("OK");
        break;
      case ZSKIP:
        closeFile();
        return ZSKIP;
      case ZRPOS:
        engine_.session.ReportStatus("ZRPOS");
        break;
      default:
        closeFile();
        return kFail;
    }
    // Drain what else has arrived; another header restarts the handling.
    bool again = false;
    while (line.PollByte() != 0) {
      int b = line.lastPolledByte() & 0xFF;
      if (b == ZPAD || b == CAN) {
        r = resynchronise(true);
        again = true;
        break;
      }
      if (isXoff(b)) line.ReadByte(100);
    }
    if (!again) return kOk;
  }
}

// The sender's reaction to whatever header the receiver sends. With ackNotRequired
// false a ZACK only counts when it acknowledges everything sent.
int Sender::resynchronise(bool ackNotRequired) {
  ZmodemState& zs = engine_.zmodem;
  FrameLayer& frame = engine_.frame;
  for (;;) {
    int r = frame.ReceiveHeader(zs.receiveHeader, 0);
    switch (r) {
      case ZRINIT:
      case ZSKIP:
        closeFile();
        return r;
      case ZACK:
        ackedPosition = zs.receivedPosition;
        if (ackNotRequired || sendPosition == zs.receivedPosition) return ZACK;
        break;
      case ZRPOS: {
        uint32_t p = zs.receivedPosition;
        if (lastSyncPosition == static_cast<int32_t>(p)) {
          ++resyncRepeats;
          // The same place keeps failing: shorter subpackets get through noise better.
          if (resyncRepeats > 4 && blockLength > 256) blockLength /= 2;
        }
        lastSyncPosition = static_cast<int32_t>(p);
        // The block just read is resent from the buffer without touching the file,
        // unless it is longer than the subpackets have become.
        if (cachedBlock.length >= 0 && cachedBlock.length <= blockLength && cachedBlock.position == p &&
            file_ && file_->position() == uint64_t(cachedBlock.position) + uint64_t(cachedBlock.length)) {
          cachedBlock.valid = true;
        } else {
          if (!seekFile(p)) return kFail;
          cachedBlock = CachedBlock{};
        }
        sendPosition = ackedPosition = p;
        return ZRPOS;
      }
      case ResultTimeout:
      case ResultCarrierLost:
      case ZABORT:
      case ZFIN:
      case ZCAN:
        return kFail;
      default:
        frame.SendBinaryHeader(ZNAK, zs.transmitHeader);
        break;
    }
  }
}

void Sender::sessionEnd() {
  ZmodemState& zs = engine_.zmodem;
  FrameLayer& frame = engine_.frame;
  for (;;) {
    frame.StoreHeaderPosition(0);
    frame.SendHexHeader(ZFIN, zs.transmitHeader);
    int r = frame.ReceiveHeader(zs.receiveHeader, 0);
    if (r == ResultTimeout || r == ResultCarrierLost || r == ZCAN) return;
    if (r == ZFIN) {
      engine_.line.QueueByte('O');
      engine_.line.QueueByte('O');
      engine_.line.FlushOutput();
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Reading the file

bool Sender::seekFile(uint32_t position) {
  if (!file_ || !file_->seek(position)) {
    fileFailed("cannot be read");
    return false;
  }
  return true;
}

int Sender::readBlock(uint8_t* out, int length) {
  if (!file_) return -1;
  if (readRaw) {
    int got = 0;
    // A short read that is not the end of the file is read on.
    while (got < length) {
      int n = file_->read(out + got, length - got);
      if (n < 0) return -1;
      if (n == 0) break;
      got += n;
    }
    return got;
  }
  return readTextBlock(out, length);
}

// Text type: the first line end decides the file's style; CR-only files go with LF in
// place of each CR, so that the receiver's line-end conversion sees LF. Positions stay
// equal to file offsets: one byte out for every byte read.
int Sender::readTextBlock(uint8_t* out, int length) {
  int n = 0;
  while (n < length) {
    int c = file_->readByte();
    if (c < 0) {
      if (file_->failed()) return -1;
      break;
    }
    if (lineEndStyle == 0) {
      if (c == '\r') {
        uint64_t here = file_->position();
        int next = file_->readByte();
        if (!file_->seek(here)) return -1;
        if (next == '\n') {
          lineEndStyle = 2;
        } else {
          lineEndStyle = 3;
          c = '\n';
        }
      } else if (c == '\n') {
        lineEndStyle = 1;
      }
    } else if (lineEndStyle == 3 && c == '\r') {
      c = '\n';
    }
    out[n++] = static_cast<uint8_t>(c);
  }
  return n;
}

}  // namespace kestrel
