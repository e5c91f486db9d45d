#include "engine/line_channel.h"

#include <algorithm>
#include <cstring>

#include "platform/thread_priority.h"
#include "settings/transfer_options.h"

namespace kestrel {

namespace {
constexpr int kPollMs = 100;         // one poll of a waiting read
constexpr int kPollsPerReport = 32;  // "Wait data" and the cancel check, about every 3.2 s
}  // namespace

LineChannel::LineChannel(SessionContext& session, const TransferOptions& options, Clock& clock)
    : session_(session), options_(options), clock_(clock) {}

LineChannel::~LineChannel() { Stop(); }

void LineChannel::ResetReader() {
  readIndex_.store(0, std::memory_order_relaxed);
  writeIndex_.store(0, std::memory_order_release);
  peekIndex_ = 0;
  readTimeoutMs_ = 70;
  state_ = ReaderState::FastEntry;
  burst_ = 0;
  request_ = kReadBufferSize;
  unannounced_ = 0;
}

void LineChannel::Start() {
  if (thread_.joinable()) return;
  ResetReader();
  stop_.store(false);
  // A thread that has not started reads nothing: a worker that takes the reads over
  // before it runs (a transfer starts right after the port opens) need not wait for it
  // to be scheduled, which on a busy machine takes milliseconds.
  readerAside_.store(true, std::memory_order_seq_cst);
  thread_ = std::thread([this] {
    SetCurrentThreadPriority(ThreadPriority::TimeCritical);
    // Says it may read before it looks whether the reads are taken (readerLoop), the
    // worker the other way round (BeginConsumerReads), both in one order: either the
    // worker sees this thread about to read and waits, or this thread sees the reads
    // taken and stands aside.
    readerAside_.store(false, std::memory_order_seq_cst);
    readerLoop();
  });
}

void LineChannel::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  clock_.notify();  // a reader standing aside waits on the clock
  if (port_) port_->interruptRead();
  thread_.join();
}

void LineChannel::readerLoop() {
  while (!stop_.load(std::memory_order_relaxed)) {
    if (consumerReads_.load(std::memory_order_seq_cst)) {
      // Everything read so far is in the ring; the worker reads the port from here on.
      wakeConsumer();
      readerAside_.store(true, std::memory_order_release);
      clock_.notify();
      while (consumerReads_.load(std::memory_order_acquire) &&
             !stop_.load(std::memory_order_relaxed))
        clock_.waitFor(
            [this] { return !consumerReads_.load(std::memory_order_acquire) || stop_.load(); },
            kPollMs);
      readerAside_.store(false, std::memory_order_seq_cst);
      state_ = ReaderState::FastEntry;  // the line may be streaming as the worker hands back
      burst_ = 0;
      computeRequest();
      continue;
    }
    ReaderTurn();
  }
  wakeConsumer();
}

void LineChannel::BeginConsumerReads() {
  if (!thread_.joinable() || !port_ || consumerReads_.load(std::memory_order_relaxed)) return;
  consumerReads_.store(true, std::memory_order_seq_cst);
  // The reader may be in a read that waits seconds on a quiet line: end it now.
  while (!readerAside_.load(std::memory_order_seq_cst) && !stop_.load()) {
    port_->interruptRead();
    clock_.waitFor([this] { return readerAside_.load(std::memory_order_acquire); }, 10);
  }
}

void LineChannel::EndConsumerReads() {
  if (!consumerReads_.load(std::memory_order_relaxed)) return;
  consumerReads_.store(false, std::memory_order_release);
  clock_.notify();
}

int LineChannel::fillFromPort(int timeoutMs) {
  // Only the worker fills the ring now: the read lands at the write position (slot 0
  // when that is the end), as far as the ring's end and the one slot kept free allow.
  // The ring is empty when a read needs bytes, or holds what a look-ahead has peeked.
  const int w = writeIndex_.load(std::memory_order_relaxed);
  const int start = w == kRingSize ? 0 : w;
  const int room = std::min({kRingSize - start, freeSlots() - 1, kConsumerReadSize});
  // A stopped channel reads nothing more, whoever reads; a full ring has no room. Both
  // wait as a quiet line would.
  if (room <= 0 || stop_.load(std::memory_order_relaxed)) {
    clock_.sleepMs(uint32_t(std::max(0, timeoutMs)));
    return 0;
  }
  uint8_t* into = ring_.data() + start;
  int n = timeoutMs > 0 ? port_->read(into, room, timeoutMs) : port_->readAvailable(into, room);
  // Every read is a look at the port for PollByte's pace, the one that waited included
  // (it ends with what the port held then).
  lastPortLookMs_ = clock_.nowMs();
  if (n <= 0) return 0;
  writeIndex_.store(start + n, std::memory_order_release);
  return n;
}

bool LineChannel::awaitData(uint32_t ms) {
  if (HasData()) return true;
  if (consumerReads_.load(std::memory_order_relaxed)) return fillFromPort(int(ms)) > 0;
  return clock_.waitFor([this] { return HasData(); }, ms);
}

void LineChannel::ReaderTurn() {
  if (reapplySettings.load(std::memory_order_acquire)) {
    if (port_) port_->setState(options_.line);
    reapplySettings.store(false, std::memory_order_release);
  }
  if (request_ == 0) {
    // Ring full: the port's own queue and the handshake hold the rest meanwhile. The
    // pause lasts 70 ms, or until the consumer has made room for a whole read (it
    // wakes us then; a wake-up lost to a race only costs the full 70 ms).
    wakeConsumer();
    readerPaused_.store(true, std::memory_order_seq_cst);
    clock_.waitFor([this] { return freeSlots() > kReadBufferSize; }, 70);
    readerPaused_.store(false, std::memory_order_relaxed);
    computeRequest();
    return;
  }

  int count = 0;
  if (state_ == ReaderState::FastEntry) {
    SetReadTimeout(70);
    state_ = ReaderState::Fast;
  } else if (state_ == ReaderState::SlowEntry) {
    SetReadTimeout(360);
    state_ = ReaderState::Slow;
  } else if (state_ == ReaderState::IdleEntry) {
    SetReadTimeout(3000);
    state_ = ReaderState::Idle;
  }

  if (state_ == ReaderState::Fast) {
    count = portRead(request_);
    if (count == 0) {
      burst_ = 0;
      state_ = ReaderState::IdleEntry;
    } else {
      burst_ += count;
      if (burst_ >= 512) {
        burst_ = 0;
        if (!noHandshake.load(std::memory_order_relaxed)) state_ = ReaderState::SlowEntry;
      }
    }
  } else if (state_ == ReaderState::Slow) {
    count = portRead(request_);
    if (count == 0) {
      burst_ = 0;
      state_ = ReaderState::IdleEntry;
    } else {
      burst_ += count;
    }
  } else {
    count = portRead(1);
    if (count == 0) {
      burst_ = 0;
    } else {
      state_ = ReaderState::FastEntry;
    }
  }

  lastReadCount_.store(count, std::memory_order_relaxed);
  if (count > 0) storeRead(count);
  computeRequest();
}

void LineChannel::storeRead(int count) {
  int w = writeIndex_.load(std::memory_order_relaxed);
  uint8_t* ring = ring_.data();
  if (kRingSize - w >= count) {
    std::memcpy(ring + w, readBuffer_.data(), count);
    w += count;  // may become kRingSize, a valid index
  } else {
    int first = kRingSize - w;  // 0 when w is kRingSize
    std::memcpy(ring + w, readBuffer_.data(), first);
    std::memcpy(ring, readBuffer_.data() + first, count - first);
    w = count - first;
  }
  writeIndex_.store(w, std::memory_order_release);
  unannounced_ += count;
  if (unannounced_ >= kWakeBatch) wakeConsumer();
}

int LineChannel::portRead(int max) {
  if (!port_) return 0;
  // One read in the sense of the rules: what is buffered at once, else a wait of up to
  // the read timeout for the first byte. The consumer hears of unannounced bytes before
  // that wait, never after it.
  if (unannounced_ > 0) {
    int n = port_->readAvailable(readBuffer_.data(), max);
    if (n > 0) return n;
    wakeConsumer();
  }
  // This read may wait: a consumer that is spinning stops and goes to sleep.
  lastReadCount_.store(0, std::memory_order_relaxed);
  return std::max(0, port_->read(readBuffer_.data(), max, readTimeoutMs_));
}

void LineChannel::wakeConsumer() {
  if (unannounced_ == 0) return;
  unannounced_ = 0;
  clock_.notify();
}

int LineChannel::freeSlots() const {
  int free =
      readIndex_.load(std::memory_order_acquire) - writeIndex_.load(std::memory_order_acquire);
  if (free <= 0) free += kRingSize;
  return free;
}

void LineChannel::computeRequest() {
  int free = freeSlots();
  // One slot always stays free, so a full ring never looks empty.
  request_ = free > kReadBufferSize ? kReadBufferSize : free - 1;
}

void LineChannel::roomMade() {
  // Cheap while the reader is not paused: one relaxed load per byte taken.
  if (readerPaused_.load(std::memory_order_relaxed) && freeSlots() > kReadBufferSize) {
    readerPaused_.store(false, std::memory_order_relaxed);
    clock_.notify();
  }
}

bool LineChannel::HasData() const {
  return readIndex_.load(std::memory_order_relaxed) != writeIndex_.load(std::memory_order_acquire);
}

int LineChannel::Available() const {
  int r = readIndex_.load(std::memory_order_relaxed);
  int w = writeIndex_.load(std::memory_order_acquire);
  if (r == kRingSize) r = 0;
  if (w == kRingSize) w = 0;
  int n = w - r;
  return n < 0 ? n + kRingSize : n;
}

bool LineChannel::waitForByte(int polls, bool reportWaits) {
  // Each poll waits up to 100 ms but ends the moment the reader publishes a byte. After
  // every 32nd empty poll (3.2 s, 6.4 s, ...) the wait checks for a cancel request and
  // says that it is waiting.
  // A port that has gone away (adapter pulled out) ends the transfer through its abort
  // path at once; the front end tells the user why from SerialPort::lost().
  // The spin ends early when the reader starts a read that may wait. A worker reading
  // the port itself has nobody to spin for.
  auto streaming = [this] {
    return lastReadCount_.load(std::memory_order_relaxed) >= kStreamingRead;
  };
  if (consumerReads()) {
    // A wait's own read takes what the port holds at once; a look before it would cost a
    // second system call whenever the partner is still to answer (the port itself skips
    // its look right after our own write, when the answer cannot be there yet).
    if (polls <= 0 && fillFromPort(0) > 0) return true;
  } else if (streaming() && clock_.spinFor([&] { return HasData() || !streaming(); }, kSpinUs) &&
             HasData()) {
    return true;
  }
  for (int poll = 1; poll <= polls; ++poll) {
    if (awaitData(kPollMs)) return true;
    CheckLine();
    if (reportWaits && poll % kPollsPerReport == 0) {
      session_.CheckCancel();
      session_.ReportStatus(TransferStatus::Kind::WaitingForData, "Wait data");
      waitingForData.store(true, std::memory_order_relaxed);
    }
  }
  return HasData();
}

LineByte LineChannel::ReadByteWait(int tenths) {
  if (!waitForByte(int(WholeSecondsWait(Tenths(tenths)).count() / kPollMs), true))
    return std::nullopt;
  return static_cast<uint8_t>(takeByte());
}

LineByte LineChannel::ReadByteMsWait(int ms) {
  if (!waitForByte(ms / kPollMs, true)) return std::nullopt;
  return static_cast<uint8_t>(takeByte());
}

LineByte LineChannel::PollByte() {
  int b = takeByte();
  if (b < 0 && consumerReads()) {
    // The sender looks after every subpacket it sends; on a fast line asking the port
    // each time would cost a system call per kilobyte. Once a millisecond is enough to
    // hear a reposition in time (a slow line's subpacket takes longer than that), and a
    // read of the port just now, such as the one that brought the answer the sender is
    // acting on, was such a look.
    if (clock_.nowMs() != lastPortLookMs_ && fillFromPort(0) > 0) b = takeByte();
  }
  if (b < 0) return std::nullopt;
  return static_cast<uint8_t>(b);
}

void LineChannel::Purge() {
  readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
  // A worker reading the port itself drops what the port holds as well: with the reader
  // thread, that would have been in the ring already.
  for (int i = 0; i < 16 && consumerReads() && fillFromPort(0) > 0; ++i)
    readIndex_.store(writeIndex_.load(std::memory_order_relaxed), std::memory_order_release);
  roomMade();
}

void LineChannel::MarkPeekPosition() { peekIndex_ = readIndex_.load(std::memory_order_relaxed); }

LineByte LineChannel::PeekByteMs(int ms) {
  int polls = ms / kPollMs;
  auto peekReady = [this] { return peekIndex_ != writeIndex_.load(std::memory_order_acquire); };
  if (consumerReads()) {
    // The sender looks ahead for a header while it reads the port itself.
    if (!peekReady()) fillFromPort(0);
    for (int i = 0; i < polls && !peekReady(); ++i) fillFromPort(kPollMs);
  } else {
    for (int i = 0; i < polls && !peekReady(); ++i) clock_.waitFor(peekReady, kPollMs);
  }
  int w = writeIndex_.load(std::memory_order_acquire);
  if (peekIndex_ == w) return std::nullopt;
  const int b = takeAt(peekIndex_, w);
  waitingForData.store(false, std::memory_order_relaxed);
  return static_cast<uint8_t>(b);
}

void LineChannel::CommitPeek() {
  readIndex_.store(peekIndex_, std::memory_order_release);
  roomMade();
}

void LineChannel::setIndicesForTest(int read, int write) {
  readIndex_.store(read);
  writeIndex_.store(write);
  peekIndex_ = read;
  computeRequest();
}

int LineChannel::WriteByteNow(uint8_t b) { return WriteNow(&b, 1); }

int LineChannel::WriteNow(const uint8_t* bytes, int count) {
  return std::max(0, writeToPort(bytes, count));
}

int LineChannel::writeOutput() {
  int written = 0;
  if (outputCount_ > 0) {
    const uint64_t start = clock_.nowMs();
    ++bufferWrites_;
    written = writeToPort(output_.data(), outputCount_);
    lineBehind_ = clock_.nowMs() - start >= kLineBehindMs;
  }
  outputCount_ = 0;
  return written;
}

bool LineChannel::SetLineMode(LineMode lineMode) {
  const int mode = static_cast<int>(lineMode);
  if (!port_) return false;
  // The receiver sets FileData at every file, which is the state Transfer set already.
  // While that state is on this port and nothing has changed the settings since, the
  // port is left alone: setting it would read the device's settings back each time.
  const bool workingMode = mode == 1 || mode == 3;
  if (workingMode && appliedWorking_ && appliedPort_ == port_ &&
      !recapture_.load(std::memory_order_acquire))
    return true;
  appliedWorking_ = false;
  if (mode >= 1 && mode <= 3 &&
      (!captured_ || recapture_.exchange(false, std::memory_order_acq_rel))) {
    port_->getState(capturedState_);
    capturedMask_ = port_->eventMask();
  }
  switch (mode) {
    case 1:
    case 3:
      workingState_ = capturedState_;
      workingState_.parityCheck = false;
      workingMask_ = capturedMask_ & ~kEvBreak;
      port_->setState(workingState_);
      port_->setEventMask(workingMask_);
      captured_ = true;
      baudRate_ = workingState_.speed;
      appliedWorking_ = true;
      appliedPort_ = port_;
      return true;
    case 2:
      workingState_ = capturedState_;
      workingState_.parityCheck = false;
      workingState_.pauseInputWithXoff = true;
      workingMask_ = capturedMask_;
      port_->setState(workingState_);
      port_->setEventMask(workingMask_);
      captured_ = true;
      return true;
    case 0:
      if (!captured_) return false;
      port_->setState(capturedState_);
      port_->setEventMask(capturedMask_);
      return true;
    default: return false;
  }
}

void LineChannel::SendBreak() {
  if (!port_) return;
  port_->setBreak(true);
  clock_.sleepMs(1000);
  port_->setBreak(false);
}

void LineChannel::Delay(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  clock_.sleepMs(ms < 0 ? 0 : uint32_t(ms));
}

// --- Line hygiene and stalled output ------------------------------------------------

int LineChannel::DrainUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const uint64_t start = clock_.nowMs();
  const uint64_t quietMs = uint64_t(quiet.count() < 0 ? 0 : quiet.count());
  const uint64_t limitMs = uint64_t(limit.count() < 0 ? 0 : limit.count());
  int discarded = Available();
  Purge();
  uint64_t lastByte = clock_.nowMs();
  for (;;) {
    uint64_t now = clock_.nowMs();
    if (now - lastByte >= quietMs || now - start >= limitMs) break;
    if (port_ && (port_->lost() || partnerClosed())) break;  // nothing can arrive any more
    uint64_t wait = std::min(quietMs - (now - lastByte), limitMs - (now - start));
    if (awaitData(uint32_t(std::min<uint64_t>(wait, kPollMs)))) {
      discarded += Available();
      Purge();
      lastByte = clock_.nowMs();
    }
  }
  waitingForData.store(false, std::memory_order_relaxed);
  return discarded;
}

void LineChannel::CheckLine() const {
  if (outputFailed_ || (port_ && (port_->lost() || partnerClosed()))) throw TransferCancelled{};
}

int LineChannel::writeToPort(const uint8_t* bytes, int count) {
  if (!port_ || outputFailed_ || count <= 0) return 0;
  // The port gives up on a stalled line after a short step; the limits are kept here,
  // so that a cancel request shortens the wait and tests can use a manual clock.
  const std::atomic<bool>& cancel = session_.runningSideCancel();
  int done = 0;
  uint64_t lastProgress = clock_.nowMs();
  while (done < count) {
    int n = std::max(0, port_->write(bytes + done, count - done));
    uint64_t now = clock_.nowMs();
    if (n > 0) {
      done += n;
      lastProgress = now;
      continue;
    }
    if (port_->lost() || partnerClosed()) break;
    uint64_t stalled = now - lastProgress;
    if (stalled >= uint64_t(writeStallLimit_.count())) break;
    if (cancel.load(std::memory_order_relaxed) && stalled >= uint64_t(kCancelWriteLimit.count()))
      break;
    clock_.sleepMs(50);
  }
  if (done < count) outputFailed_ = true;
  return done;
}

}  // namespace kestrel
