// The receiving side of ZMODEM.
//
// A receive: announce ZRINIT (our buffer length and capabilities), wait for ZFILE, open
// a temporary file of its own in the receive folder (or its partial, with resume on),
// ask for the data from position 0 or the confirmed end of the partial (ZRPOS),
// take data subpackets (acknowledging ZCRCQ and ZCRCW), and at ZEOF close the file,
// rename or convert it to its own name and apply the sender's time and mode. Then
// ZRINIT again for the next file, until ZFIN, which is answered before the sender's
// "OO". A position lost to the line (a damaged subpacket or header, a quiet line) is
// asked for again (ZRPOS): five tries before the first good subpacket, twenty after
// each one that brings new data. What the sender sends before it has turned round to
// our ZRPOS (ZDATA frames from other positions, their data) is passed over quietly;
// a frame from an earlier position is read and used from where we stand. A ZRPOS the
// line lost is asked for again once more data has been dropped than a turn takes, or
// when the sender's early ZEOF is not followed by its turn.
#include "engine/receiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/engine.h"
#include "engine/unix_time.h"
#include "engine/xmodem_blocks.h"
#include "kanji/file_names.h"
#include "kanji/text_contents.h"

namespace kestrel {

using namespace zm;

namespace {

constexpr uint8_t kCr = 0x0D, kLf = 0x0A, kCtrlZ = 0x1A;
constexpr uint8_t kAttentionBreak = 0xDD, kAttentionPause = 0xDE;
constexpr uint16_t kWriteBits = 0222;

// The last component of a partner's name: anything up to a "/" is a folder of the
// sender's, never one of ours. A "\" is a byte of the name like any other.
std::string lastComponent(const std::string& name) {
  size_t cut = name.find_last_of('/');
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

Receiver::Receiver(Engine& engine) : engine_(engine) {}

Receiver::~Receiver() { closeOutputQuietly(); }

TransferResult Receiver::run(const ReceiveRequest& request) {
  SessionContext& s = engine_.session();
  LineChannel& line = engine_.line();
  FrameLayer& frame = engine_.frame();

  request_ = request;
  if (request_.folder.empty()) request_.folder = engine_.fs().root();
  result_ = TransferResult{};
  learnFolder();
  turnDropped_ = 0;
  // The receiver reads the port itself for the whole transfer, drain included.
  LineChannel::ConsumerReadScope ownReads(line);
  s.ReportStatus(TransferStatus::Kind::SessionStarted, "Receive files : start ");
  frame.SetReceiveTimeout(LineChannel::Tenths(30));
  batchFile_ = 0;
  batchBytesBefore_ = 0;
  // Every receive opens with ZRINIT, whatever the last one ended with.
  nextHeaderType_ = ZRINIT;
  line.ResetOutput();
  line.Purge();  // stale input is no sender's answer

  try {
    // Quiet diagnostics until the sender shows itself: a wait is not an error.
    s.setVerbosity(0);
    frame.ClearZmodemSeen();
    textForced_ = request_.fileType == FileType::Text;
    binaryForced_ = request_.fileType == FileType::Binary;
    frame.SetEscapeAllControl(request_.settings.zmodem.escapeAllControl != 0);

    // No receive without its log; the reason is kept for the front end to tell.
    if (!log_.open(request_.logPath.empty() ? ReceiveLog::DefaultPath() : request_.logPath)) {
      setFailure(TransferFailure::Kind::LogUnavailable,
                 "cannot create the receive log: " + log_.error());
      result_.outcome = TransferOutcome::Failed;
      return std::move(result_);
    }
    frame.echoSink = [this](uint8_t b) { log_.put(b); };
    xmodemHeard_ = false;
    noiseTail_[0] = noiseTail_[1] = 0;
    frame.onNoise = [this](uint8_t b) { return xmodemBlockStart(b); };

    line.SetLineMode(LineMode::Transfer);
    s.ReportStatus(TransferStatus::Kind::WaitingForPartner, "Waiting for the sender");
    const TransferProtocol protocol = request_.settings.protocol;
    const StepResult step = protocol == TransferProtocol::Xmodem   ? ReceiveBlocks(false)
                            : protocol == TransferProtocol::Ymodem ? ReceiveBlocks(true)
                                                                   : ReceiveBatch();
    if (step == StepResult::Failed) {
      settleUnfinishedFile();
      frame.SendCancelSequence();
    }
    resume_.release();
    line.SetLineMode(LineMode::Configured);
    if (step == StepResult::Failed) settleFailedBatch();
    line.Purge();
    frame.echoSink = nullptr;
    frame.onNoise = nullptr;
    log_.close();
    if (result_.noSender) s.ReportStatus(TransferStatus::Kind::NoSender, "No sender started");
    else if (step == StepResult::Next)
      s.ReportStatus(TransferStatus::Kind::SessionEnded, "Receive files : end ");
    result_.outcome = step == StepResult::Next ? TransferOutcome::Success : TransferOutcome::Failed;
  } catch (const TransferCancelled&) {
    endCancelledBatch();
  }
  spareWanted_ = false;  // no file comes after this
  answered();
  spareUnnamed_.reset();
  return std::move(result_);  // the files can be many: handed over, not copied
}

void Receiver::settleFailedBatch() {
  FrameLayer& frame = engine_.frame();
  // A sender that never saw a good header from us may not have noticed the first.
  if (!frame.zmodemSeen()) frame.SendCancelSequence();
  engine_.line().DrainUntilQuiet(LineChannel::kSettleQuiet, LineChannel::kSettleLimit);
  // The partner left the protocol, when nothing more precise was said.
  if (result_.failure.kind == TransferFailure::Kind::None)
    setFailure(TransferFailure::Kind::Protocol, "");
}

void Receiver::endCancelledBatch() {
  LineChannel& line = engine_.line();
  // The file on its way goes, or stays as its partial when resume is on.
  settleUnfinishedFile();
  engine_.frame().SendCancelSequence();
  line.DrainUntilQuiet(LineChannel::kSettleQuiet,
                       LineChannel::kSettleLimit);  // the sender's bytes in flight
  line.SetLineMode(LineMode::Configured);
  engine_.frame().echoSink = nullptr;
  engine_.frame().onNoise = nullptr;
  log_.close();
  result_.outcome = TransferOutcome::Cancelled;
  // Where the data stood, for a cancel the partner's leaving caused (Engine says so);
  // an XMODEM or YMODEM file counts its blocks.
  const int64_t at = blocks_.open ? int64_t(blocks_.received) : int64_t(data_.received);
  setFailure(TransferFailure::Kind::Cancelled, "", displayName_.empty() ? -1 : at);
}

void Receiver::setFailure(TransferFailure::Kind kind, const std::string& detail, int64_t position) {
  result_.failure.kind = kind;
  result_.failure.detail = detail;
  result_.failure.position = position;
  result_.failure.file = finalPath_;
}

int Receiver::senderWaitInEffect(int requestedSeconds) const {
  if (requestedSeconds >= 0) return requestedSeconds;
  // The designed first wait: five ZRINITs, one receive timeout after each.
  return 5 * int(std::chrono::duration_cast<std::chrono::seconds>(engine_.frame().receiveTimeout())
                     .count());
}

StepResult Receiver::ReceiveBatch() {
  WaitResult r = WaitForFile();
  if (r == WaitResult::Nothing && !engine_.frame().zmodemSeen()) {
    result_.noSender = true;
    return StepResult::Next;
  }
  if (r == WaitResult::Nothing) {
    // A sender that began and then neither offered a file nor ended its session: no
    // transfer took place, and that is no success.
    setFailure(TransferFailure::Kind::PartnerSilent,
               "the sender started but sent no file and did not end the session");
  }
  if (r == WaitResult::SessionEnd) return StepResult::Next;
  if (r == WaitResult::File && ReceiveFiles() == StepResult::Next) return StepResult::Next;
  engine_.frame().SendCancelSequence();
  settleUnfinishedFile();
  return StepResult::Failed;
}

void Receiver::sendZrinitOrRefusal() {
  // ZP0/ZP1 carry the buffer length low byte first, ZF1 its bits 16..23.
  HeaderData data = HeaderData::Position(uint32_t(request_.settings.zmodem.recvAckInterval));
  data[ZF0] = (CANFDX | CANOVIO | CANFC32) | (engine_.frame().escapeAllControl() ? ESCCTL : 0);
  engine_.frame().SendHexHeader(nextHeaderType_, data);
}

Receiver::WaitResult Receiver::WaitForFile() {
  FrameLayer& frame = engine_.frame();

  initState_ = InitState::FirstZrinitDue;
  stray_ = 0;
  const int attempts = frame.zmodemSeen() ? 15 : 5;
  // Before any sender: a wait the user chose, in time rather than attempts.
  const int waitSeconds = request_.senderWaitSeconds;
  const bool timedWait = !frame.zmodemSeen() && waitSeconds >= 0;
  const uint64_t waitStart = engine_.clock().nowMs();
  bool waitOver = false;
  auto moreAttempts = [&](int attempt) {
    if (!timedWait || frame.zmodemSeen()) return attempt < attempts;
    if (waitOver) return false;
    return waitSeconds == 0 || engine_.clock().nowMs() - waitStart < uint64_t(waitSeconds) * 1000;
  };
  // A chosen wait ends on time. A header read waits at least a whole receive timeout
  // (three seconds) for its first byte, so "--wait 1" would take three: when less of
  // the wait is left than that, a read starts only once a byte has come within it.
  auto senderSilentToTheEnd = [&] {
    if (!timedWait || waitSeconds == 0 || frame.zmodemSeen()) return false;
    const uint64_t endMs = waitStart + uint64_t(waitSeconds) * 1000;
    const uint64_t now = engine_.clock().nowMs();
    const uint64_t readMs = uint64_t(
        std::max<int64_t>(3000, std::chrono::milliseconds(frame.receiveTimeout()).count()));
    if (now + readMs <= endMs) return false;
    LineChannel& line = engine_.line();
    if (line.HasData()) return false;
    line.MarkPeekPosition();
    // The peek waits in steps of 100 ms: rounded up, so that the wait is over after it.
    const uint64_t leftMs = endMs > now ? (endMs - now + 99) / 100 * 100 : 0;
    waitOver = leftMs == 0 || line.PeekByte(std::chrono::milliseconds(leftMs)) < 0;
    return waitOver;
  };
  for (int attempt = 0; moreAttempts(attempt); ++attempt) {
    sendZrinitOrRefusal();
    answered();
    if (initState_ == InitState::FirstZrinitDue && nextHeaderType_ == ZRINIT) {
      initState_ = InitState::FirstZrinitSent;
      stray_ = 0;
    } else {
      initState_ = InitState::Done;
      if (nextHeaderType_ == ZSKIP) nextHeaderType_ = ZRINIT;  // a refusal is sent once
    }
    WaitStep step = WaitStep::KeepReading;
    while (step == WaitStep::KeepReading)
      step = senderSilentToTheEnd() ? WaitStep::NextAttempt : readWaitAnswer();
    if (step == WaitStep::File) return WaitResult::File;
    if (step == WaitStep::SessionEnd) return WaitResult::SessionEnd;
    if (step == WaitStep::Failed) return WaitResult::Failed;
  }
  return WaitResult::Nothing;
}

bool Receiver::xmodemBlockStart(uint8_t b) {
  const bool start = !engine_.frame().zmodemSeen() &&
                     (noiseTail_[0] == xmodem::SOH || noiseTail_[0] == xmodem::STX) &&
                     noiseTail_[1] == 0x01 && b == 0xFE;
  noiseTail_[0] = noiseTail_[1];
  noiseTail_[1] = b;
  if (start) xmodemHeard_ = true;
  return start;
}

Receiver::WaitStep Receiver::strayHeader() {
  // Anything unexpected: the first one after our first ZRINIT is let pass.
  ++stray_;
  if (initState_ == InitState::FirstZrinitSent && stray_ < 2) return WaitStep::KeepReading;
  initState_ = InitState::Done;
  return WaitStep::NextAttempt;
}

Receiver::WaitStep Receiver::readWaitAnswer() {
  SessionContext& s = engine_.session();
  FrameLayer& frame = engine_.frame();
  s.CheckCancel();
  const HeaderRead h = frame.ReceiveHeader();
  if (frame.zmodemSeen()) s.setVerbosity(2);
  if (h.status == ReadStatus::Cancelled) {
    initState_ = InitState::Done;
    result_.cancelledAtStart = !frame.zmodemSeen();
    setFailure(TransferFailure::Kind::PartnerCancelled, "");
    return WaitStep::Failed;
  }
  if (h.status == ReadStatus::Timeout && xmodemHeard_) {
    // An XMODEM sender: no batch will come. The cancel sequence that follows stops it.
    result_.senderProtocol = TransferProtocol::Xmodem;
    setFailure(TransferFailure::Kind::Protocol, "the partner sends XMODEM");
    return WaitStep::Failed;
  }
  if (h.status == ReadStatus::Timeout) {
    // A timeout right after the first ZRINIT keeps the first-exchange handling.
    initState_ =
        initState_ == InitState::FirstZrinitSent ? InitState::FirstZrinitDue : InitState::Done;
    return WaitStep::NextAttempt;
  }
  if (h.status != ReadStatus::Ok) return strayHeader();
  const InitState before = initState_;
  switch (h.type) {
    case ZRQINIT:
      initState_ = InitState::Done;
      // The sender's ZRQINIT crossing our first ZRINIT needs no second one: its answer
      // to that one follows at once. A sender started after our first ZRINIT may have
      // flushed it from its input as it started: when nothing follows, it is sent again
      // now rather than after the receive timeout.
      if (before == InitState::FirstZrinitSent && partnerGoesOn()) return WaitStep::KeepReading;
      return WaitStep::NextAttempt;
    case ZCOMPL: initState_ = InitState::Done; return WaitStep::KeepReading;
    case ZSINIT:
      initState_ = InitState::Done;
      takeSessionInit(h.data);
      return WaitStep::KeepReading;
    case ZFILE: initState_ = InitState::Done; return takeFileHeader(h.data);
    case ZFIN:
      initState_ = InitState::Done;
      AcknowledgeFinish();
      return WaitStep::SessionEnd;
    case ZCAN:
      initState_ = InitState::Done;
      setFailure(TransferFailure::Kind::PartnerCancelled, "");
      return WaitStep::Failed;
    case ZFREECNT:
      initState_ = InitState::Done;
      // Free space: no limit we know of.
      frame.SendHexHeader(ZACK, HeaderData::Position(0xFFFFFFFFu));
      return WaitStep::KeepReading;
    case ZCOMMAND: initState_ = InitState::Done; return answerCommand(h.data);
    case ZEOF: initState_ = InitState::Done; return WaitStep::NextAttempt;
    default: return strayHeader();
  }
}

void Receiver::takeSessionInit(const HeaderData& rx) {
  FrameLayer& frame = engine_.frame();
  frame.SetEscapeAllControl((rx[ZF0] & TESCCTL) != 0);
  uint8_t incoming[kAttentionLength + 2] = {};
  const SubpacketRead end = frame.ReceiveDataSubpacket(incoming, kAttentionLength);
  if (end.is(FrameEnd::CrcW)) {
    // Only a complete string replaces the one we keep.
    int n = std::clamp(end.count, 0, kAttentionLength + 1);
    std::memset(attention_, 0, sizeof attention_);
    std::memcpy(attention_, incoming, size_t(n));
  }
  frame.SendHexHeader(end.is(FrameEnd::CrcW) ? ZACK : ZNAK, frame.lastSentData());
}

Receiver::WaitStep Receiver::takeFileHeader(const HeaderData& rx) {
  FrameLayer& frame = engine_.frame();
  fileConversion_ = FileConversion(rx[ZF0]);
  fileManagement_ = FileManagement(rx[ZF1] & ZMMASK);
  skipIfAbsent_ = (rx[ZF1] & ZMSKNOLOC) != 0;
  nextHeaderType_ = ZRINIT;
  const SubpacketRead end = readSubpacket();
  fileBlockLength_ = end.is(FrameEnd::CrcW) ? end.count : 0;
  engine_.line().SetLineMode(LineMode::FileData);
  if (end.is(FrameEnd::CrcW)) return WaitStep::File;
  frame.SendHexHeader(ZNAK, frame.lastSentData());
  return WaitStep::KeepReading;
}

Receiver::WaitStep Receiver::answerCommand(const HeaderData& rx) {
  FrameLayer& frame = engine_.frame();
  const uint8_t commandFlags = rx[ZF0];
  if (!readSubpacket().is(FrameEnd::CrcW)) {
    frame.SendHexHeader(ZNAK, frame.lastSentData());
    return WaitStep::KeepReading;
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
  return WaitStep::SessionEnd;
}

StepResult Receiver::ReceiveFiles() {
  for (;;) {
    if (ReceiveFile() == StepResult::Failed) return StepResult::Failed;
    if (nextFileRead_) {  // its ZFILE came while the last file was on its way
      nextFileRead_ = false;
      continue;
    }
    WaitResult next = WaitForFile();
    if (next == WaitResult::File) continue;
    return next == WaitResult::SessionEnd ? StepResult::Next : StepResult::Failed;
  }
}

StepResult Receiver::ReceiveFile() {
  engine_.session().CheckCancel();
  previousByte_ = 0;
  endOfTextSeen_ = false;

  if (repeatsRefusedOffer()) {
    nextHeaderType_ = ZSKIP;  // answered and reported already
    return StepResult::Skipped;
  }
  refusedOffer_.clear();
  if (!OpenReceivedFile(fileBuffer_, fileBlockLength_)) {
    reportFile(FileOutcome::Skipped, "", openProblem_);
    // A sender that has gone on to another file is not told to skip that one.
    if (!takeWaitingOffer()) nextHeaderType_ = ZSKIP;
    return StepResult::Skipped;
  }

  // From its start, or from the end of a partial the sender has confirmed.
  data_ = DataState{};
  data_.received = startPosition_;
  data_.framePos = startPosition_;
  data_.timeoutMs = uint64_t(std::chrono::milliseconds(engine_.frame().receiveTimeout()).count());
  // Data past this fails the file (none when no size was announced).
  data_.limit = info_.hasInfo && info_.length >= 0 ? 2 * info_.length + kExcessAllowance : -1;

  askForData(false);
  answered();
  DataStep step = DataStep::NextHeader;
  for (;;) {
    step = step == DataStep::NextHeader ? takeDataHeader() : takeDataSubpacket();
    if (step == DataStep::FileDone) return StepResult::Done;
    if (step == DataStep::NextFile) return StepResult::Skipped;
    if (step == DataStep::Failed) return StepResult::Failed;
  }
}

std::string Receiver::lostReason() const {
  const std::string at = " at byte " + std::to_string(data_.received) + " of " + displayName_;
  if (data_.overLength > 0)
    return displayName_ + ": the sender's blocks are too long (more than " +
           std::to_string(kMaxSubpacketLength) + " bytes)";
  return data_.lastLossQuiet ? "the sender stopped answering" + at
                             : "too many errors on the line" + at;
}

Receiver::DataStep Receiver::failLost() {
  const TransferFailure::Kind kind = data_.overLength > 0  ? TransferFailure::Kind::Protocol
                                     : data_.lastLossQuiet ? TransferFailure::Kind::PartnerSilent
                                                           : TransferFailure::Kind::LineErrors;
  failClose(lostReason());
  setFailure(kind, lostReason(), data_.received);
  return DataStep::Failed;
}

bool Receiver::losePosition(bool quiet) {
  data_.lastLossQuiet = quiet;
  return --data_.retries >= 0;
}

void Receiver::askForData(bool attention) {
  if (attention) SendAttention(attention_);
  engine_.frame().SendHexHeader(ZRPOS, HeaderData::Position(data_.received));
  data_.awaitingTurn = true;
  data_.stale = 0;
  data_.dropped = 0;
  data_.senderWaits = false;
  data_.markMs = engine_.clock().nowMs();
}

bool Receiver::partnerGoesOn() {
  LineChannel& line = engine_.line();
  Clock& clock = engine_.clock();
  line.MarkPeekPosition();
  const uint64_t endMs = clock.nowMs() + uint64_t(kPartnerTurnWait.count());
  for (uint64_t now = clock.nowMs(); now < endMs; now = clock.nowMs()) {
    const LineByte b = line.PeekByte(std::chrono::milliseconds(endMs - now));
    if (!b) return false;
    // The XON after the partner's last hex header says nothing of what follows it.
    if ((*b & 0x7F) != XON && (*b & 0x7F) != XOFF) return true;
  }
  return false;
}

uint32_t Receiver::dropAllowance() const {
  // One slow turn must not make every later lost ZRPOS cost more and more.
  return std::clamp(2 * turnDropped_, kDroppedBeforeAskingAgain, 4 * kDroppedBeforeAskingAgain);
}

bool Receiver::passOver() {
  // A frame we cannot use (the sender still on its way to our ZRPOS, or its data):
  // passed over, until there have been enough of them or the sender has had its time.
  // Outside such a wait it is a position lost, asked for at once.
  ++data_.stale;
  if (!data_.awaitingTurn || data_.dropped >= dropAllowance())
    data_.stale = kStaleHeadersBeforeAsking;
  if (data_.stale < kStaleHeadersBeforeAsking &&
      engine_.clock().nowMs() - data_.markMs < data_.timeoutMs)
    return true;
  if (!losePosition(false)) return false;
  askForData(true);
  return true;
}

Receiver::DataStep Receiver::takeDataHeader() {
  engine_.session().CheckCancel();
  if (data_.senderWaits) {
    // The sender has sent everything and waits for our answer: a turn to our ZRPOS
    // begins at once, or that ZRPOS was lost.
    data_.senderWaits = false;
    if (!partnerGoesOn()) {
      if (!losePosition(true)) return failLost();
      askForData(false);
      return DataStep::NextHeader;
    }
  }
  // While the sender is on its way to our ZRPOS, its data are dropped up to the allowance.
  int noiseLimit = 0;
  if (data_.awaitingTurn)
    noiseLimit = int(dropAllowance() - std::min(data_.dropped, dropAllowance() - 1));
  const HeaderRead h = engine_.frame().ReceiveHeader(FrameLayer::NoiseEcho::None, noiseLimit);
  if (data_.awaitingTurn) data_.dropped += uint32_t(h.noise);
  if (h.status == ReadStatus::Timeout || h.is(ZNAK)) {
    if (!losePosition(h.status == ReadStatus::Timeout)) return failLost();
    askForData(false);
    return DataStep::NextHeader;
  }
  if (h.status == ReadStatus::Error && h.damaged) {
    // A header known to be damaged, while we wait for the sender to turn round, was
    // most likely its answer to our ZRPOS (and it now waits for ours): asked again at
    // once. Elsewhere the position is lost, and asked for at once as well.
    if (!losePosition(false)) return failLost();
    askForData(true);
    return DataStep::NextHeader;
  }
  if (h.status == ReadStatus::Error) {
    // A long run of data passed over: a sender still on its way to our ZRPOS.
    return passOver() ? DataStep::NextHeader : failLost();
  }
  // A cancel, ZSKIP, ZFIN, ZABORT or anything else in the middle of a file fails it.
  if (h.status != ReadStatus::Ok) return partnerEndedFile(h);
  switch (h.type) {
    case ZFILE: {
      // The same offer again, before any data: the sender repeated it while we were
      // slow to answer (a question to the user open). Asked for again at no cost.
      // Another offer means the sender has gone on, and none of that file's data may
      // reach this one.
      const SubpacketRead end = readSubpacket();
      if (end.is(FrameEnd::CrcW) && !sameOffer(end.count)) return senderWentOn(h.data, end.count);
      const bool repeated = end.is(FrameEnd::CrcW) && data_.awaitingTurn &&
                            data_.received == startPosition_ &&
                            ++data_.repeatedOffers <= kTriesPerPosition;
      if (!repeated && !losePosition(false)) return failLost();
      askForData(false);
      return DataStep::NextHeader;
    }
    case ZCRC: return DataStep::NextHeader;  // a late answer to the question about a partial
    case ZDATA:
      if (h.position() > data_.received) {
        // Data beyond what we hold: the sender was not yet turned round.
        return passOver() ? DataStep::NextHeader : failLost();
      }
      // The sender has turned round: what that took bounds the wait for its next turn.
      if (data_.awaitingTurn) turnDropped_ = std::max(turnDropped_, data_.dropped);
      data_.framePos = h.position();  // before or at our position: the rest is used
      return DataStep::Data;
    case ZEOF:
      // An early ZEOF: the data before it is still on its way, or our ZRPOS was lost.
      if (h.position() != data_.received) {
        data_.senderWaits = h.position() > data_.received;
        return DataStep::NextHeader;
      }
      if (CloseReceivedFile()) return DataStep::FileDone;
      nextHeaderType_ = ZFERR;
      return DataStep::Failed;
    default: return partnerEndedFile(h);
  }
}

Receiver::DataStep Receiver::partnerEndedFile(const HeaderRead& h) {
  // Said in the front end's words: the engine has nothing to add to who ended it.
  const bool cancelled = h.cancelled() || h.is(ZABORT);
  setFailure(cancelled ? TransferFailure::Kind::PartnerCancelled : TransferFailure::Kind::Protocol,
             "", data_.received);
  return DataStep::Failed;
}

bool Receiver::sameOffer(int length) const {
  return offer_.compare(0, std::string::npos, reinterpret_cast<const char*>(fileBuffer_),
                        size_t(std::max(length, 0))) == 0;
}

Receiver::DataStep Receiver::senderWentOn(const HeaderData& header, int length) {
  // This file ends here (its partial kept with resume on); the next one is read
  // already and is taken at once.
  settleUnfinishedFile();
  engine_.session().ReportStatus(TransferStatus::Kind::FileProblem,
                                 "%s: the sender went on to another file", displayName_.c_str());
  reportFile(FileOutcome::Skipped, keptPath_, "the sender went on to another file");
  fileConversion_ = FileConversion(header[ZF0]);
  fileManagement_ = FileManagement(header[ZF1]);
  fileBlockLength_ = length;
  nextHeaderType_ = ZRINIT;
  nextFileRead_ = true;
  return DataStep::NextFile;
}

bool Receiver::takeWaitingOffer() {
  if (!offerWaiting_) return false;
  offerWaiting_ = false;
  const FileOffer& next = resume_.nextOffer();
  nextHeaderType_ = ZRINIT;
  // An offer that could not be read is asked for again by the next ZRINIT.
  if (next.block.empty() || next.block.size() > size_t(kMaxSubpacketLength)) return true;
  std::copy(next.block.begin(), next.block.end(), fileBuffer_);
  fileBlockLength_ = int(next.block.size());
  fileConversion_ = FileConversion(next.header[ZF0]);
  fileManagement_ = FileManagement(next.header[ZF1]);
  nextFileRead_ = true;
  return true;
}

Receiver::DataStep Receiver::takeDataSubpacket() {
  engine_.session().CheckCancel();
  const SubpacketRead end = readSubpacket();
  switch (end.status) {
    case ReadStatus::Ok: data_.overLength = 0; return useSubpacket(end);
    case ReadStatus::Cancelled:
      setFailure(TransferFailure::Kind::PartnerCancelled, "", data_.received);
      return DataStep::Failed;
    case ReadStatus::Error:
    case ReadStatus::Timeout: break;
  }
  if (end.overLength && ++data_.overLength >= 3) {
    // Three in a row is no line error: the sender's blocks are longer than we take.
    return failLost();
  }
  if (!losePosition(end.status == ReadStatus::Timeout)) return failLost();
  engine_.line().Purge();
  askForData(end.status != ReadStatus::Timeout);
  return DataStep::NextHeader;
}

Receiver::DataStep Receiver::useSubpacket(const SubpacketRead& end) {
  FrameLayer& frame = engine_.frame();
  DataState& d = data_;
  // At our position, or reaching past it: the data is used and acknowledged.
  const uint32_t endPos = d.framePos + uint32_t(end.count);
  const bool brought = d.framePos == d.received || endPos > d.received;
  if (brought) d.awaitingTurn = false;
  if (endPos > d.received) {
    if (d.limit >= 0 && int64_t(endPos) > d.limit) {
      nextHeaderType_ = ZFERR;
      const std::string why = displayName_ +
                              ": the sender sent more than twice its announced size (" +
                              std::to_string(info_.length) + " bytes)";
      failClose(why);
      setFailure(TransferFailure::Kind::Protocol, why, d.received);
      return DataStep::Failed;
    }
    const uint32_t skip = d.received - d.framePos;  // what we hold already
    if (!WriteReceivedData(fileBuffer_ + skip, end.count - int(skip))) return failWrite();
    d.received = endPos;
    d.retries = kTriesPerPosition;
    d.stale = 0;
  }
  d.framePos = endPos;
  if (!brought) {
    // Data we held already: a repeat the sender made before it saw a later answer of
    // ours. While we wait for its turn to our ZRPOS it is passed over. Otherwise the
    // sender may have taken our answer to the first copy before it sent this one (it
    // went back on a ZRPOS of ours that crossed that copy) and now waits for one to
    // this copy: a ZCRCW or ZCRCQ is acknowledged where it ends, which is all the
    // sender has sent, so that it goes on at once.
    const bool frameEnds = end.end == FrameEnd::CrcW || end.end == FrameEnd::CrcE;
    if (end.end != FrameEnd::CrcG && d.awaitingTurn) {
      if (!passOver()) return failLost();
    } else if (end.end == FrameEnd::CrcW || end.end == FrameEnd::CrcQ) {
      frame.SendHexHeader(ZACK, HeaderData::Position(endPos));
      if (end.end == FrameEnd::CrcW) engine_.line().WriteByteNow(XON);
    }
    return frameEnds ? DataStep::NextHeader : DataStep::Data;
  }
  DataStep next = DataStep::Data;
  if (end.end == FrameEnd::CrcW) {
    frame.SendHexHeader(ZACK, HeaderData::Position(d.received));
    engine_.line().WriteByteNow(XON);
    next = DataStep::NextHeader;
  } else if (end.end == FrameEnd::CrcQ) {
    frame.SendHexHeader(ZACK, HeaderData::Position(d.received));
  } else if (end.end == FrameEnd::CrcE) {
    next = DataStep::NextHeader;
  }
  updateProgress(d.received);
  return next;
}

Receiver::DataStep Receiver::failWrite() {
  // Nothing more can be stored: the file fails as a failed close would.
  const std::error_code error = writeError_;
  const bool full = isDiskFull(error);
  failClose((full ? "Disk full: " : "Write error: ") + displayName_);
  setFailure(full ? TransferFailure::Kind::DiskFull : TransferFailure::Kind::WriteError,
             (full ? "Disk full: " : "Write error: ") + displayName_, data_.received);
  nextHeaderType_ = ZFERR;
  return DataStep::Failed;
}

SubpacketRead Receiver::readSubpacket() {
  // The frame layer's buffer convention holds one byte more than the length given.
  return engine_.frame().ReceiveDataSubpacket(fileBuffer_, kMaxSubpacketLength - 1);
}

void Receiver::SetFileChoicesForTest(FileType userChoice, FileConversion conversion) {
  textForced_ = userChoice == FileType::Text;
  binaryForced_ = userChoice == FileType::Binary;
  fileConversion_ = conversion;
  previousByte_ = 0;
  endOfTextSeen_ = false;
}

void Receiver::updateProgress(uint32_t received) {
  if (TransferObserver* o = engine_.session().observer()) o->progress(received);
  engine_.session().ReportStatus("OK");
}

bool Receiver::OpenReceivedFile(const uint8_t* block, int length) {
  keptPath_.clear();
  unfinished_ = false;
  writingPartial_ = false;
  unnamed_ = false;
  offerWaiting_ = false;
  info_ = ParseFileInfo(block, length);
  displayName_ = nameFromPartner(info_.name, request_.settings.partnerNames, engine_.kanji());
  openProblem_.clear();
  finalPath_.clear();
  tempPath_.clear();
  offer_.assign(reinterpret_cast<const char*>(block), size_t(std::max(length, 0)));
  takenPlan_ = TakenPlan::Free;
  takenWhy_.clear();
  existingAction_ = ExistingFileAction::None;
  existingNote_.clear();
  storedBytes_ = -1;
  appendBase_ = 0;
  ++batchFile_;
  // The sender's conversion request decides over the user's choice.
  thisBinary_ = !textForced_ || binaryForced_;
  if (fileConversion_ == FileConversion::Text) thisBinary_ = false;
  else if (fileConversion_ == FileConversion::Binary) thisBinary_ = true;
  announceFile();
  if (info_.hasInfo && info_.length > 0) batchBytesBefore_ += info_.length;
  if (!takeFileName()) return false;
  // Appending is the sender's management choice, whatever its conversion.
  append_ = fileManagement_ == FileManagement::Append;
  if (!settleTakenName()) return false;
  unfinished_ = openOutput();
  return unfinished_;
}

void Receiver::announceFile() {
  FileStart file;
  file.name = displayName_;
  file.type = thisBinary_ ? FileType::Binary : FileType::Text;
  file.size = info_.hasInfo && info_.length != FileInfo::kDefaultLength ? info_.length : -1;
  file.batch.fileNumber = batchFile_;
  if (info_.filesRemaining > 0)
    file.batch.fileCount = batchFile_ - 1 + int(std::min<int64_t>(info_.filesRemaining, 1 << 30));
  if (info_.bytesRemaining >= 0) file.batch.batchBytes = batchBytesBefore_ + info_.bytesRemaining;
  file.batch.bytesBefore = batchBytesBefore_;
  // Said once the sender has our answer to its offer, or before anything else is said.
  engine_.session().holdFileStarted(file);
}

bool Receiver::takeFileName() {
  SessionContext& s = engine_.session();
  // Only the last component of the partner's name is ours to use, and it must name a
  // file in the receive folder itself, in no more bytes than a file name may have.
  std::string name = lastComponent(displayName_);
  if (name.empty() || name == "." || name == "..") {
    s.ReportStatus(TransferStatus::Kind::FileProblem, "Skipped, not a file name: \"%s\"",
                   displayName_.c_str());
    openProblem_ = "not a file name";
    return false;
  }
  displayName_ = name;
  // The folder and one component, joined as text: path's operator/ would copy the
  // folder's components and take the whole apart again, for every file of a batch.
  std::string full = request_.folder.native();
  if (!full.empty() && full.back() != '/') full += '/';
  full += displayName_;
  finalPath_.assign(std::move(full));
  if (const char* why = ResumeNameProblem(name, request_.settings.resumeInterrupted))
    return refuseFile(why);
  // What is at the name now: only nothing or a file of ours to replace will do. Its
  // status is looked up once, here, for the decision about a file that has the name.
  if (name.size() > kMaxNameBytes) return refuseFile("name too long for the file system");
  std::error_code error;
  targetStatus_ = engine_.fs().entryStatus(finalPath_, error);
  switch (targetStatus_.kind) {
    case EntryKind::None:
    case EntryKind::File: return true;
    case EntryKind::Folder: return refuseFile("a folder of that name is in the way");
    case EntryKind::Link: return refuseFile("a link of that name is in the way");
    case EntryKind::Other: return refuseFile("something other than a file has that name");
    case EntryKind::Unusable: return refuseFile("the name cannot be used here");
  }
  return true;
}

bool Receiver::openOutput() {
  SessionContext& s = engine_.session();
  closeOutputQuietly();
  writeCount_ = 0;
  writeFailed_ = false;
  startPosition_ = 0;
  if (ReceiverResume::Applies(request_.settings.resumeInterrupted, thisBinary_, append_)) {
    ReceiverResume::Start start =
        resume_.begin(engine_, request_.folder, displayName_, info_, offer_);
    if (start == ReceiverResume::Start::Busy) {
      openProblem_ = "being received by another transfer";
      return false;
    }
    if (start == ReceiverResume::Start::OtherFile) {
      // Asked about the partial, the sender offered another file instead.
      openProblem_ = "the sender went on to another file";
      offerWaiting_ = true;
      return false;
    }
    if (start == ReceiverResume::Start::Partial) return openPartial();
  }
  if (!createTemporaryFile(convertsContents())) {
    s.ReportStatus(TransferStatus::Kind::FileProblem,
                   "Skipped, cannot create a temporary file for \"%s\"", displayName_.c_str());
    openProblem_ = "cannot create a temporary file";
    return false;
  }
  if (append_ && !copyExistingForAppend()) {
    closeOutputQuietly();  // an unnamed file goes with its descriptor
    if (!tempPath_.empty()) engine_.fs().removeFile(tempPath_);
    return refuseFile("the file to append to cannot be read");
  }
  return true;
}

bool Receiver::openPartial() {
  tempPath_ = resume_.partialPath();
  startPosition_ = resume_.startPosition();
  output_ = resume_.openForWriting();  // the descriptor it checked, never the name again
  writingPartial_ = output_ != nullptr;
  if (output_) return true;
  resume_.release();
  startPosition_ = 0;
  engine_.session().ReportStatus(TransferStatus::Kind::FileProblem, "Skipped, cannot open %s",
                                 tempPath_.c_str());
  openProblem_ = "cannot open " + tempPath_.string();
  return false;
}

bool Receiver::refuseFile(const char* why) {
  // The reason first: the status line is cut after 256 characters.
  engine_.session().ReportStatus(TransferStatus::Kind::FileProblem, "Skipped, %s: \"%s\"", why,
                                 displayName_.c_str());
  openProblem_ = why;
  return false;
}

void Receiver::learnFolder() {
  // Once per receive: the mode the files we create in the folder get, and whether files
  // can be named through /proc (its status file tells the mask).
  newFileMode_ = engine_.fs().newFileMode(request_.folder);
  unnamedPossible_ = ProcessUmask().has_value();
  unnamedRefused_ = false;
  spareUnnamed_.reset();  // made for another folder, perhaps
  spareWanted_ = false;
}

void Receiver::SetRequestForTest(const ReceiveRequest& request) {
  request_ = request;
  learnFolder();
}

bool Receiver::convertsContents() const {
  const TransferSettings& o = request_.settings;
  return !thisBinary_ && o.convertContents && textNeedsConversion(o.localText, o.partnerText);
}

bool Receiver::createTemporaryFile(bool converting) {
  const FileSystem& fs = engine_.fs();
  // A file without a name until its data are whole and it takes its own: nothing
  // half-written is ever seen in the folder, nothing is left behind by a cancel or a
  // crash, and storing it costs the folder one new entry instead of a temporary one, a
  // rename and a removal. A text to convert is read back by name, and a folder whose
  // file system has no unnamed files gets a named temporary file instead; so does a
  // system without /proc, through which the file is named.
  if (!converting && unnamedPossible_ && !unnamedRefused_ && !unnamedOffForTest_) {
    std::error_code error;
    output_ = spareUnnamed_ ? std::move(spareUnnamed_)
                            : fs.open(request_.folder, FileSystem::OpenMode::Unnamed, error);
    if (output_) {
      unnamed_ = true;
      return true;
    }
    if (error == std::errc::operation_not_supported) unnamedRefused_ = true;
  }
  return createNamedTemporaryFile();
}

bool Receiver::createNamedTemporaryFile() {
  const FileSystem& fs = engine_.fs();
  for (int i = 0; i < kTemporaryNames; ++i) {
    std::filesystem::path path = request_.folder / TemporaryName(displayName_, randomTag());
    if (path.filename() == displayName_) continue;  // never the name the file will have
    // A new file or nothing: an earlier file, link, FIFO or device there is left alone.
    std::error_code error;
    output_ = fs.open(path, FileSystem::OpenMode::CreateNew, error);
    if (output_) {
      tempPath_ = path;
      return true;
    }
    if (error != std::errc::file_exists) return false;
  }
  return false;
}

std::string Receiver::TemporaryName(const std::string& name, const std::string& tag) {
  // Hidden, beside the file, and saying whose it is and what for. A long name is cut
  // (never inside a UTF-8 character) so that the whole fits in one name.
  const size_t room = kMaxNameBytes - 2 - tag.size() - std::strlen(kTemporarySuffix);
  size_t keep = std::min(name.size(), room);
  while (keep > 0 && keep < name.size() && (uint8_t(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + "." + tag + kTemporarySuffix;
}

bool Receiver::IsTemporaryName(const std::string& name) {
  const size_t n = std::strlen(kTemporarySuffix);
  return name.size() > n + 1 && name[0] == '.' &&
         name.compare(name.size() - n, n, kTemporarySuffix) == 0;
}

std::string Receiver::randomTag() {
  if (!testTags_.empty()) {
    std::string tag = testTags_.front();
    testTags_.erase(testTags_.begin());
    return tag;
  }
  return RandomNameTag();
}

void Receiver::settleUnfinishedFile() {
  if (!unfinished_) {
    closeOutputQuietly();
    return;
  }
  unfinished_ = false;
  const FileSystem& fs = engine_.fs();
  // With resume on, the data went to the file's partial: it stays, with its record, to
  // be taken up when the sender offers the file again. Anything else goes, and the
  // space with it: a temporary file nobody will finish helps nobody.
  const bool keep = writingPartial_;
  closeOutputQuietly();  // what the write buffer holds goes to the partial first
  if (!keep) {
    if (!tempPath_.empty()) fs.removeFile(tempPath_);
    storedBytes_ = 0;
    return;
  }
  // What reached the disk (a failed write may have taken part of what it was given).
  std::error_code error;
  const FileStatus st = fs.status(tempPath_, error);
  const int64_t onDisk = error ? -1 : int64_t(st.size);
  if (onDisk == 0) {
    // Nothing to take up: the partial and its record go too.
    fs.removeFile(tempPath_);
    fs.removeFile(tempPath_.string() + ReceiverResume::kRecordSuffix);
    storedBytes_ = 0;
    return;
  }
  storedBytes_ = onDisk;
  keptPath_ = tempPath_;
  result_.failure.keptAt = tempPath_;
  result_.failure.keptBytes = onDisk;
  engine_.session().ReportStatus(TransferStatus::Kind::FileProblem,
                                 "Kept %lld bytes of %s in %s, to be taken up when it comes again",
                                 static_cast<long long>(std::max<int64_t>(onDisk, 0)),
                                 displayName_.c_str(), tempPath_.filename().c_str());
}

bool Receiver::copyExistingForAppend() {
  if (engine_.fs().entryKind(finalPath_) == EntryKind::None) return true;  // nothing to add to
  std::unique_ptr<File> existing = engine_.fs().open(finalPath_, FileSystem::OpenMode::ReadRegular);
  if (!existing) return false;
  uint8_t buffer[8192];
  for (;;) {
    int n = existing->read(buffer, int(sizeof buffer));
    if (n < 0) return false;
    if (n == 0) return true;
    if (!output_->write(buffer, n)) return false;
    appendBase_ += n;
  }
}

bool Receiver::flushWriteBuffer() {
  if (writeCount_ > 0 && output_ && !writeFailed_) {
    if (!output_->write(writeBuffer_, writeCount_)) {
      writeFailed_ = true;
      writeError_ = output_->error();
    }
  }
  writeCount_ = 0;
  return !writeFailed_;
}

bool Receiver::WriteReceivedData(const uint8_t* data, int count) {
  if (!output_ || writeFailed_) return false;
  if (thisBinary_) {
    // Straight into the file's own buffer: one copy of the data fewer.
    if (writeCount_ > 0 && !flushWriteBuffer()) return false;
    if (output_->write(data, count)) return true;
    writeFailed_ = true;
    writeError_ = output_->error();
    return false;
  }

  // Text is stored with this machine's line ends: CR LF and a lone CR become LF. A CR
  // at the end of one subpacket is written as LF at once, and an LF that opens the next
  // one is then its pair and dropped. A Ctrl-Z (the end-of-text mark) ends the text:
  // it and everything after it are dropped.
  if (endOfTextSeen_) return true;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const uint8_t c = data[i];
    const bool afterCr = previousByte_ == kCr;
    previousByte_ = c;
    if (c == kCtrlZ) {
      endOfTextSeen_ = true;
      break;
    }
    if (c == kLf && afterCr) continue;
    ok = putByte(c == kCr ? kLf : c);
  }
  return ok;
}

void Receiver::answered() {
  finishStoredFile();
  storedOutput_.reset();
  engine_.session().tellHeld();
  if (!spareWanted_) return;
  spareWanted_ = false;
  // Made while the sender turns round: the offer that follows waits for one lookup of
  // its name less. Nothing is lost when it cannot be made; the next file tries again.
  std::error_code error;
  if (!spareUnnamed_ && unnamedPossible_ && !unnamedRefused_ && !unnamedOffForTest_)
    spareUnnamed_ = engine_.fs().open(request_.folder, FileSystem::OpenMode::Unnamed, error);
}

void Receiver::closeOutputQuietly() {
  resume_.release();
  if (!output_) return;
  flushWriteBuffer();
  output_->close();
  output_.reset();
  writeCount_ = 0;
}

void Receiver::reportFile(FileOutcome outcome, const std::filesystem::path& path,
                          const std::string& reason) {
  FileReport r;
  r.outcome = outcome;
  r.name = displayName_;
  r.path = path;
  r.size = info_.hasInfo && info_.length != FileInfo::kDefaultLength ? info_.length : -1;
  r.reason = reason;
  r.existing = existingAction_;
  // A failed file's bytes are what was kept of it (0 when nothing was).
  if (outcome == FileOutcome::Stored || outcome == FileOutcome::Incomplete ||
      outcome == FileOutcome::Failed)
    r.bytes = storedBytes_;
  r.endedAtEndOfText = !thisBinary_ && endOfTextSeen_;
  result_.files.push_back(std::move(r));
  // A stored file is said once the sender has our answer; anything else at once.
  SessionContext& session = engine_.session();
  if (outcome == FileOutcome::Stored || outcome == FileOutcome::Incomplete)
    session.holdFileFinished(result_.files.back());
  else if (TransferObserver* o = session.observer()) o->fileFinished(result_.files.back());
}

std::error_code Receiver::renameData(const std::filesystem::path& to) {
  // A partial moves through the folder descriptor it was opened in, and only while its
  // name still holds the file written.
  if (writingPartial_) return resume_.moveTo(to.filename().string());
  if (unnamed_ && tempPath_.empty()) return engine_.fs().linkUnnamed(*output_, to);
  return engine_.fs().rename(tempPath_, to);
}

bool Receiver::nameTemporaryFile() {
  if (!unnamed_ || !tempPath_.empty()) return true;
  if (!output_) return false;
  // A hidden name beside the file, new: linking never takes a name that is there.
  for (int i = 0; i < kTemporaryNames; ++i) {
    std::filesystem::path path = request_.folder / TemporaryName(displayName_, randomTag());
    if (path.filename() == displayName_) continue;
    const std::error_code error = engine_.fs().linkUnnamed(*output_, path);
    if (!error) {
      tempPath_ = std::move(path);
      return true;
    }
    if (error != std::errc::file_exists) return false;
  }
  return false;
}

bool Receiver::keepInTemporaryFile(const char* what) {
  // The data is whole: it stays where it is, and the batch goes on without this file.
  if (!nameTemporaryFile())
    return failClose(std::string(what) + " " + displayName_ + ", and its data could not be kept");
  const std::string kept = tempPath_.filename().string();
  engine_.session().ReportStatus(TransferStatus::Kind::FileProblem, "%s %s: kept in %s", what,
                                 displayName_.c_str(), kept.c_str());
  reportFile(FileOutcome::Skipped, tempPath_,
             std::string(what) + " " + displayName_ + "; the data is in " + kept);
  return true;
}

bool Receiver::failClose(const std::string& why) {
  settleUnfinishedFile();
  setFailure(TransferFailure::Kind::FileNotStored, why);
  reportFile(FileOutcome::Failed, keptPath_, why);
  engine_.session().ReportStatus(TransferStatus::Kind::FileProblem, "%s", why.c_str());
  return false;
}

bool Receiver::CloseReceivedFile() {
  const FileSystem& fs = engine_.fs();

  const bool converting = convertsContents();
  // The sender's time and mode go through the open file where they can: each path
  // lookup saved is a good share of what storing a small file costs. A converted text
  // file is a new file, and gets them by name.
  const std::optional<FileTimePoint> sentTime =
      info_.modificationTime != 0 ? ReceivedFileTime(info_.modificationTime) : std::nullopt;
  const bool timeWanted = sentTime.has_value();
  const FileTimePoint t = sentTime.value_or(FileTimePoint{});
  bool timeSet = false;
  bool modeSet = false;
  if (output_) {
    bool flushed = flushWriteBuffer();
    if (flushed) storedBytes_ = int64_t(output_->position());
    if (flushed && !converting) {
      // An unnamed file gets its time once our answer has gone (finishStoredFile).
      if (timeWanted && !unnamed_) timeSet = output_->setTimes(t, t);
      modeSet = setModeThroughFile();
    }
    // An unnamed file is named through its descriptor: it stays open until then. Every
    // byte is written out here, so a write error still fails the file before any name.
    bool closed = unnamed_ ? output_->flush() : output_->close();
    const std::error_code error = writeFailed_ ? writeError_ : output_->error();
    if (!unnamed_) output_.reset();
    if (!flushed || !closed) {
      // A short write (a full disk) never becomes a good file under its own name.
      const bool full = isDiskFull(error);
      failClose((full ? "Disk full: " : "Write error: ") + displayName_);
      result_.failure.kind =
          full ? TransferFailure::Kind::DiskFull : TransferFailure::Kind::WriteError;
      return false;
    }
  }
  unfinished_ = false;  // the data is whole: from here on it is stored or kept, never lost

  // A partial swapped for something else while it was written (a link out of the
  // folder, another file) is not ours any more: it stays where it is, and the data
  // written through our descriptor went into the file that was there, not through the
  // link.
  if (writingPartial_ && !resume_.stillInPlace()) {
    resume_.release();
    return failClose(resume_.partialPath().filename().string() +
                     " was replaced during the transfer: " + displayName_ + " not stored");
  }

  // The temporary name is never the file's own: the file always moves to its name (or a
  // free one beside it, as decided when it was offered).
  const std::optional<bool> ended = moveToName(converting);
  // An unnamed file has a name now, or its data are gone with it. (Every byte was
  // written before it was named; the file systems that have unnamed files report no
  // more at the close.)
  if (unnamed_ && ended) {
    // Kept in its temporary file (or gone): it has its time there all the same.
    if (output_ && timeWanted) output_->setTimes(t, t);
    closeOutputQuietly();
  }
  if (ended) return *ended;
  if (unnamed_) {
    resume_.release();
    storedOutput_ = std::move(output_);
    // A batch goes on with more of the same, most likely.
    spareWanted_ = request_.settings.protocol != TransferProtocol::Xmodem;
    if (timeWanted) timeAfterAnswer_ = t;
  }
  if (writingPartial_) resume_.finished();  // its record goes once the data have their name

  // A time the calendar conversion cannot hold (2038 and later) is not applied: the file
  // keeps the time it arrived, and the batch goes on.
  if (timeWanted && !timeSet && !timeAfterAnswer_ && fs.setTimes(finalPath_, t, t))
    return failClose("Cannot set the time of " + displayName_);
  if (info_.mode != 0 && !modeSet) {
    if (fs.setReadOnly(finalPath_, (info_.mode & kWriteBits) == 0))
      return failClose("Cannot set attributes of " + displayName_);
  }
  if (!timeAfterAnswer_) reportStoredFile(converting);  // else once the time is set
  return true;
}

void Receiver::finishStoredFile() {
  if (!timeAfterAnswer_) return;
  const FileTimePoint t = *timeAfterAnswer_;
  timeAfterAnswer_.reset();
  // The data have their name and the sender has been told: a time that cannot be set
  // now leaves the file as it is, and is said with it.
  const bool set = !timesRefusedForTest_ && storedOutput_ &&
                   (storedOutput_->setTimes(t, t) || !engine_.fs().setTimes(finalPath_, t, t));
  if (!set) {
    const std::string why = "Cannot set the time of " + displayName_;
    engine_.session().ReportStatus(TransferStatus::Kind::FileProblem, "%s", why.c_str());
    existingNote_ = existingNote_.empty() ? why : existingNote_ + "; " + why;
  }
  reportStoredFile(false);
}

bool Receiver::setModeThroughFile() {
  if (info_.mode == 0) return true;  // no mode sent: the file keeps the one it was given
  const bool writable = (info_.mode & kWriteBits) != 0;
  if (writingPartial_ || !newFileMode_) return writable && output_->hasWriteBits();
  // A file we created has the folder's mode for new files: no need to ask it.
  const uint32_t created = *newFileMode_;
  const uint32_t wanted = !writable                ? created & ~uint32_t(kWriteBits)
                          : (created & kWriteBits) ? created
                                                   : created | 0200u;
  return wanted == created || output_->setPermissions(wanted);
}

// The file under its name: Stored, or Incomplete when a binary file ended short of the
// size its sender announced.
void Receiver::reportStoredFile(bool converting) {
  if (converting) {
    std::error_code error;
    const FileStatus stored = engine_.fs().status(finalPath_, error);
    storedBytes_ = error ? -1 : int64_t(stored.size);
  }
  // A binary file the sender ended short of its announced size is kept as it came, and
  // said to be incomplete: what was announced is not what arrived.
  const bool sizeAnnounced = info_.hasInfo && info_.length != FileInfo::kDefaultLength;
  const int64_t arrived = storedBytes_ - appendBase_;
  if (thisBinary_ && sizeAnnounced && storedBytes_ >= 0 && arrived < info_.length) {
    std::string why = "ended at byte " + std::to_string(arrived) + " of the " +
                      std::to_string(info_.length) + " announced";
    engine_.session().ReportStatus(TransferStatus::Kind::FileProblem, "%s %s: stored incomplete",
                                   displayName_.c_str(), why.c_str());
    if (!existingNote_.empty()) why += "; " + existingNote_;
    reportFile(FileOutcome::Incomplete, finalPath_, why);
    return;
  }
  reportFile(FileOutcome::Stored, finalPath_, existingNote_);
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
  // The sender's "OO" is a courtesy: every file is stored by now. It comes one round
  // trip after our ZFIN, and senders that leave at once often lose it: sz drains and
  // then flushes its line as it restores its terminal, and on a pseudo-terminal that
  // flush discards the "OO" we have not read yet. So a quiet line ends the wait after
  // a quarter second (a USB adapter's 16 ms each way and a busy partner fit well
  // inside), longer only when the line is slow enough to need it.
  uint32_t baud = line.baudRate();
  std::chrono::milliseconds wait{250};
  if (baud > 0) wait = std::max(wait, std::chrono::milliseconds(2 * 30 * 10 * 1000 / baud));
  // A sender that closes the line once the session is over (a program on a
  // pseudo-terminal exiting) has left nothing undone.
  try {
    for (int i = 0; i < 3; ++i) {
      line.Purge();
      engine_.frame().SendHexHeader(ZFIN, HeaderData::Position(0));
      const LineByte c = line.ReadByte(wait);
      if (!c) return;
      if (*c == 'O') {
        line.ReadByte(wait);  // the second "O"
        return;
      }
      // Only a sender that missed our ZFIN sends its own again. Anything else is the
      // sender gone and its side's terminal talking (a shell's prompt): another ZFIN
      // would land there as a line of junk typed at the shell.
      if (!sendersFinAgain(*c, wait)) return;
    }
  } catch (const TransferCancelled&) {
    if (!line.partnerClosed() || engine_.session().cancelRequested(TransferRole::Receiving)) throw;
  }
}

// Reads on from first for as long as the bytes can be a ZFIN header (ZPAD, ZDLE, the
// format and the frame type, hex or binary). True when they are one.
bool Receiver::sendersFinAgain(uint8_t first, std::chrono::milliseconds wait) {
  LineChannel& line = engine_.line();
  LineByte c = first;
  int pads = 0;
  while (c && *c == ZPAD && pads < 2) {
    ++pads;
    c = line.ReadByte(wait);
  }
  if (pads == 0 || !c || *c != ZDLE) return false;
  const LineByte format = line.ReadByte(wait);
  if (format == uint8_t(ZHEX)) {
    const LineByte high = line.ReadByte(wait), low = line.ReadByte(wait);
    return high == uint8_t('0') && low == uint8_t('8');
  }
  if (format == uint8_t(ZBIN) || format == uint8_t(ZBIN32))
    return line.ReadByte(wait) == uint8_t(FrameType::ZFIN);
  return false;
}

}  // namespace kestrel
