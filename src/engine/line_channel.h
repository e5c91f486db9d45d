// LineChannel: the byte channel over the open serial port.
//
// A reader thread copies everything that arrives on the port into a 54000-byte receive
// ring. The transfer engine takes bytes from the ring with timeouts; the idle line watch
// looks ahead in it without consuming. Output is either one byte written at once or a
// 5120-byte buffer written on flush. The channel also switches the port between its
// configured state and the transfer line modes, and sends a break.
//
// Threads and ownership:
//  - The reader thread (Start) is the only writer of writeIndex and publishes it with
//    release order after the bytes are in the ring. It is the only caller of
//    SerialPort::read, except while a transfer worker has taken the reads over (below):
//    then the worker is both, and the reader thread touches neither.
//  - The consumer (the transfer worker during a transfer, the user-interface thread
//    between transfers) is the only writer of readIndex. peekIndex belongs to the
//    consumer: the sender looks ahead during a transfer, the modem-command answering of
//    the user-interface thread only while no transfer runs.
//  - The output side, the line modes and the break are used by one thread at a time.
//  - waitingForData, reapplySettings and noHandshake are flags with one writer each.
//  - Waits never outlast their cause: a consumer waiting for bytes is woken by the
//    reader (Clock::notify), and a reader paused on a full ring by the consumer once a
//    whole read fits again. The 100 ms and 70 ms steps of the rules are upper bounds.
//  - The reader publishes every read at once but wakes a waiting consumer in batches:
//    while the port has more bytes ready it reads on, and it wakes the consumer before
//    it would wait itself (the line has paused, or the ring is full) or once
//    kWakeBatch bytes have gathered. At line speeds below the port's limit every read
//    is followed by a wait, so nothing is delayed; on a fast stream the consumer
//    sleeps through several reads instead of waking for each one.
//  - A consumer that finds the ring empty while the port delivers large reads (the line
//    runs at the port's limit) looks at the ring for up to kSpinUs before it sleeps:
//    the next read is usually that close. After a short read, or once the reader has
//    started a read that may wait, it goes to sleep at once, so a slow or quiet line
//    (or a partner slower than we are) costs no spinning.
//  - While a transfer runs, its worker may take the port reads over (ConsumerReadScope):
//    the reader thread finishes the read it is in, publishes it and stands aside, and
//    the worker reads the port itself whenever it finds the ring empty, straight into
//    the ring. A block received then costs one wake-up (the kernel's, of the worker)
//    instead of two and a hand-off between threads, which on a fast line cost more than
//    the rest of the path together. The ring stays the one place bytes are taken from,
//    and the worker reads only into an empty ring, so nothing changes order. Without a
//    running reader thread (tests that drive ReaderTurn) the scope changes nothing. A
//    reader thread that has not begun to run has read nothing: a worker that takes the
//    reads then goes on at once, and the thread stands aside when it starts.
// The channel does not own the port; the port must outlive it (or Stop() first).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "engine/session_context.h"
#include "engine/zmodem.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

namespace kestrel {

// A byte read from the line; no value when the line stayed quiet for the whole wait.
using LineByte = std::optional<uint8_t>;

struct TransferOptions;

// The port states of a transfer. Configured: the user's settings, as taken from the port
// when the first transfer mode was set after the settings last changed. Transfer and
// FileData: no parity check, no break events (FileData is what the receiver sets once a
// file starts). FlowControlled: no parity check, XON/XOFF pacing of the input.
enum class LineMode : int { Configured = 0, Transfer = 1, FlowControlled = 2, FileData = 3 };

class LineChannel {
 public:
  static constexpr int kRingSize = 54000;
  static constexpr int kReadBufferSize = 3072;
  static constexpr int kOutputBufferSize = 5120;
  // Bytes published without a wake-up after which the reader wakes the consumer even
  // though more are ready (a quarter of the ring: the consumer starts on them while
  // the reader fills the rest).
  static constexpr int kWakeBatch = 4 * kReadBufferSize;
  // The consumer's spin before it sleeps: how long, and the size of the reader's last
  // read from which on the line counts as streaming.
  static constexpr uint32_t kSpinUs = 20;
  static constexpr int kStreamingRead = 1024;

  // The reader thread's pace: Fast while data streams in, Slow (longer waits per read)
  // after a long burst on a line with handshaking, Idle (single bytes, long waits) while
  // nothing comes. Each group's entry state sets the read timeout for the group.
  enum class ReaderState : uint8_t { Fast, FastEntry, Slow, SlowEntry, Idle, IdleEntry };

  // options: line is what reapplySettings applies. session: CheckCancel and "Wait data".
  LineChannel(SessionContext& session, const TransferOptions& options, Clock& clock);
  ~LineChannel();
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;

  void attachPort(SerialPort* port) { port_ = port; }
  SerialPort* port() const { return port_; }

  // Starts the reader thread (highest priority it may have). Once.
  void Start();
  // Ends the reader thread (tests, and a clean exit of the command-line tool). Nothing is
  // read from the port after it, by a worker that had taken the reads over either.
  void Stop();
  // One turn of the reader loop, for tests that drive the reader without a thread.
  void ReaderTurn();
  void ResetReader();  // the reader's start-of-thread state, without a thread

  // Reads by the transfer worker itself (see above). Begin waits until the reader
  // thread has published what it read and stands aside; End hands the reads back. Both
  // are called by the consumer, in pairs; the scope does it for a block.
  void BeginConsumerReads();
  void EndConsumerReads();
  bool consumerReads() const { return consumerReads_.load(std::memory_order_relaxed); }
  class ConsumerReadScope {
   public:
    explicit ConsumerReadScope(LineChannel& line) : line_(line) { line_.BeginConsumerReads(); }
    ~ConsumerReadScope() { line_.EndConsumerReads(); }
    ConsumerReadScope(const ConsumerReadScope&) = delete;
    ConsumerReadScope& operator=(const ConsumerReadScope&) = delete;

   private:
    LineChannel& line_;
  };
  // Most the worker asks of the port in one read (a pseudo-terminal or a tty hands over
  // at most its line discipline's 4 KB at once; the rest is room to spare).
  static constexpr int kConsumerReadSize = 16384;

  // Consumer side.
  // A ZMODEM timeout, counted in tenths of a second as the protocol counts it.
  using Tenths = std::chrono::duration<int, std::deci>;

  // The reads give the next byte, or no value when the line stayed quiet for the wait
  // (the only failure of this layer; a cancel request throws TransferCancelled). The
  // common case, a byte already in the ring, is inline: at line speed this runs once
  // per byte received.
  // ReadByteWholeSeconds waits whole seconds of the timeout (tenths below a second
  // dropped), three seconds when that is under two; ReadByte waits up to `wait` in
  // 100 ms polls (a wait under 100 ms does not wait).
  LineByte ReadByteWholeSeconds(Tenths timeout) {
    int b = takeByte();
    return b >= 0 ? LineByte(static_cast<uint8_t>(b)) : ReadByteWait(timeout.count());
  }
  // What ReadByteWholeSeconds waits for on an empty line.
  static std::chrono::milliseconds WholeSecondsWait(Tenths timeout) {
    const auto seconds = timeout.count() / 10;
    return std::chrono::seconds(seconds < 2 ? 3 : seconds);
  }
  LineByte ReadByte(std::chrono::milliseconds wait) {
    int b = takeByte();
    return b >= 0 ? LineByte(static_cast<uint8_t>(b)) : ReadByteMsWait(int(wait.count()));
  }
  // The next byte if one is there, never waiting (while the worker reads the port
  // itself, an empty ring asks the port, at most once a millisecond).
  LineByte PollByte();
  void Purge();
  void MarkPeekPosition();
  // The byte at the look-ahead position (waiting in 100 ms polls), or no value.
  LineByte PeekByte(std::chrono::milliseconds wait) { return PeekByteMs(int(wait.count())); }
  void CommitPeek();
  bool HasData() const;   // the ring holds an unread byte (the port is not asked)
  int Available() const;  // unread bytes

  // Bulk reading for the frame layer's data path (consumer only). ContiguousUnread
  // gives the unread bytes that lie one after another from the read position (up to the
  // ring's end, so a wrapped ring takes two calls); Consume(n) then takes the first n of
  // them, exactly as n single reads would (waitingForData included). Never waits.
  int ContiguousUnread(const uint8_t*& bytes) {
    int r = readIndex_.load(std::memory_order_relaxed);
    int w = writeIndex_.load(std::memory_order_acquire);
    if (r == w) return 0;
    if (r == kRingSize) r = 0;  // the slot after the last one is slot 0
    bytes = &ring_[r];
    return (r < w ? w : kRingSize) - r;
  }
  void Consume(int count) {
    int r = readIndex_.load(std::memory_order_relaxed);
    if (r == kRingSize) r = 0;
    readIndex_.store(r + count, std::memory_order_release);
    waitingForData.store(false, std::memory_order_relaxed);
    if (readerPaused_.load(std::memory_order_relaxed)) roomMade();
  }

  // Output.
  int WriteByteNow(uint8_t b);
  // count bytes written at once in one port write, past the output buffer; returns the
  // number written (less on failure).
  int WriteNow(const uint8_t* bytes, int count);
  int QueueByte(uint8_t b) {
    output_[outputCount_++] = b;
    if (outputCount_ >= kOutputBufferSize) writeOutput();
    return 1;
  }
  // count bytes through the output buffer, as count calls of QueueByte would.
  void QueueBytes(const uint8_t* bytes, int count) {
    while (count > 0) {
      int n = kOutputBufferSize - outputCount_;
      if (n > count) n = count;
      std::memcpy(&output_[outputCount_], bytes, size_t(n));
      outputCount_ += n;
      bytes += n;
      count -= n;
      if (outputCount_ >= kOutputBufferSize) writeOutput();
    }
  }
  // Room for count bytes (at most kOutputBufferSize) at the end of the output buffer,
  // for an encoder that writes them there itself; what the buffer held goes out first
  // when there is less. CommitOutput(n) then adds the first n of them, as n calls of
  // QueueByte would.
  uint8_t* OutputRoom(int count) {
    if (kOutputBufferSize - outputCount_ < count) writeOutput();
    return &output_[outputCount_];
  }
  void CommitOutput(int count) {
    outputCount_ += count;
    if (outputCount_ >= kOutputBufferSize) writeOutput();
  }
  // Writes what the output buffer holds (nothing while output is held, see below).
  int FlushOutput() { return outputHeld_ && !lineBehind_ ? 0 : writeOutput(); }
  int outputPending() const { return outputCount_; }

  // Flush points deferred. While a HeldOutput scope is open, FlushOutput keeps the bytes
  // in the output buffer, which still goes out whenever it fills; what is sent together
  // (a short file's offer, its data and its end; the subpackets of a frame that wants
  // no answer) then costs one write of the port instead of one per piece. The scope's
  // end writes what is pending (flushAtEnd), or leaves it for the next flush point;
  // but when the buffer went out during the scope, the end of what the scope sent is
  // written at once: a partner never sees a subpacket begun and then stopped, which it
  // would take for a damaged one if we then waited (an XOFF, a quiet line).
  // Nothing inside a scope may wait for the partner: what it answers may be held. A
  // scope left by an exception writes nothing (the abort path flushes, then cancels).
  // Only while the line keeps up: once a write of the buffer has kept us waiting for
  // kLineBehind (a serial line at its rate, a partner slower than we are), every flush
  // point writes again until a write goes through at once, so that on a slow line
  // nothing sent waits in the buffer longer than it did (the sender looks for the
  // receiver's answers between writes).
  // Consumer (the transfer worker) only; scopes do not nest.
  static constexpr uint64_t kLineBehindMs = 2;
  bool lineBehind() const { return lineBehind_; }
  class HeldOutput {
   public:
    HeldOutput(LineChannel& line, bool flushAtEnd)
        : line_(line),
          flushAtEnd_(flushAtEnd),
          exceptions_(std::uncaught_exceptions()),
          writesBefore_(line.bufferWrites_) {
      line_.outputHeld_ = true;
    }
    ~HeldOutput() {
      line_.outputHeld_ = false;
      const bool cut = line_.bufferWrites_ != writesBefore_;
      if ((flushAtEnd_ || cut) && std::uncaught_exceptions() == exceptions_) line_.FlushOutput();
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

   private:
    LineChannel& line_;
    bool flushAtEnd_;
    int exceptions_;
    uint64_t writesBefore_;
  };

  // --- Line hygiene and stalled output ---
  // Reads and discards what arrives until the line has been quiet for `quiet`, or for
  // at most `limit` in all (a partner that keeps talking). Never throws: it runs on the
  // cancel and failure paths. Returns the bytes discarded.
  int DrainUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // What both sides wait after a failed or cancelled transfer, so that what the partner
  // still had in flight (and the echo of our cancel) does not reach the next transfer.
  static constexpr std::chrono::milliseconds kSettleQuiet{1500};
  static constexpr std::chrono::milliseconds kSettleLimit{5000};
  // True once a write made no progress for writeStallLimit() (or for a few seconds
  // while a cancel is requested), or the port hung up: later writes return 0 at once
  // until ResetOutput(). A transfer starts with ResetOutput().
  bool outputFailed() const { return outputFailed_; }
  void ResetOutput() { outputFailed_ = false; }
  // Throws TransferCancelled when nothing can go out or come in any more (the output
  // stalled for good, the port hung up, or the partner closed the line since
  // MarkPartner); the side's abort path tells which.
  void CheckLine() const;
  // Takes note of the port's hang-up count at the start and end of a transfer (worker).
  void MarkPartner() { hangupsSeen_ = port_ ? port_->hangups() : 0; }
  // The partner closed its end of the line since MarkPartner (a pseudo-terminal whose
  // partner program exited or was killed).
  bool partnerClosed() const { return port_ && port_->hangups() != hangupsSeen_; }
  // How long a write may make no progress before it fails; 60 s, as the sender's wait
  // for an answer.
  std::chrono::milliseconds writeStallLimit() const { return writeStallLimit_; }
  void setWriteStallLimit(std::chrono::milliseconds limit) { writeStallLimit_ = limit; }
  // A stalled write while the running side's cancel is requested gives up after this.
  static constexpr std::chrono::milliseconds kCancelWriteLimit{2000};

  // Switches the port between its configured state and the transfer modes; false when
  // there is no port, nothing to restore, or the mode is not one of the four. Transfer
  // or FileData asked for while either is in force (they are the same state) changes
  // nothing, unless the settings changed since.
  bool SetLineMode(LineMode mode);
  void SendBreak();
  void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }
  void Delay(std::chrono::milliseconds duration);

  uint32_t baudRate() const { return baudRate_; }
  void setBaudRateForTest(uint32_t rate) { baudRate_ = rate; }

  std::atomic<bool> waitingForData{false};
  std::atomic<bool> reapplySettings{false};
  // The user's settings changed (and were applied to the port): the reader applies
  // options.line again at its next turn, and the next transfer mode takes the port's
  // configured state anew instead of restoring the one taken before. Any thread.
  void SettingsChanged() {
    recapture_.store(true, std::memory_order_release);
    reapplySettings.store(true, std::memory_order_release);
  }
  std::atomic<bool> noHandshake{true};

  // Reader state, visible for tests.
  ReaderState readerState() const { return state_; }
  int readTimeoutMs() const { return readTimeoutMs_; }
  int readerRequest() const { return request_; }
  int writeIndex() const { return writeIndex_.load(std::memory_order_acquire); }
  int readIndex() const { return readIndex_.load(std::memory_order_relaxed); }
  int peekIndex() const { return peekIndex_; }
  // Test hook: place the indices (ring empty unless told otherwise).
  void setIndicesForTest(int read, int write);
  uint8_t* ringForTest() { return ring_.data(); }

 private:
  // The take rule shared by reads and peeks: below the writer, take and advance; at
  // 54000 (the writer has wrapped), slot 0 is next and the index becomes 1.
  int takeAt(int& index, int write) {
    if (index < write || index < kRingSize) return ring_[index++];
    index = 1;
    return ring_[0];
  }
  // The next unread byte, consumed; -1 when the ring is empty.
  int takeByte() {
    int r = readIndex_.load(std::memory_order_relaxed);
    int w = writeIndex_.load(std::memory_order_acquire);
    if (r == w) return -1;
    int b = takeAt(r, w);
    readIndex_.store(r, std::memory_order_release);
    // Written only when set: this flag is read by the user-interface thread, and a
    // store per byte would keep pulling its cache line away.
    if (waitingForData.load(std::memory_order_relaxed))
      waitingForData.store(false, std::memory_order_relaxed);
    if (readerPaused_.load(std::memory_order_relaxed)) roomMade();
    return b;
  }
  int writeToPort(const uint8_t* bytes, int count);  // bounded; sets outputFailed_
  LineByte ReadByteWait(int tenths);  // the ring was empty: wait by the polling rules
  LineByte ReadByteMsWait(int ms);
  LineByte PeekByteMs(int ms);
  bool waitForByte(int polls, bool reportWaits);
  // Waits up to ms for an unread byte: on the reader thread's wake-up, or, while the
  // worker reads the port itself, in a port read (0 ms: a look that never waits).
  bool awaitData(uint32_t ms);
  int fillFromPort(int timeoutMs);  // worker reads: one port read into the empty ring
  void readerLoop();
  void storeRead(int count);
  int portRead(int max);
  void wakeConsumer();  // reader side: the bytes published so far are announced
  int freeSlots() const;
  void computeRequest();
  void roomMade();  // consumer side: wakes a reader paused on a full ring once it may read

  SessionContext& session_;
  const TransferOptions& options_;
  Clock& clock_;
  SerialPort* port_ = nullptr;

  std::array<uint8_t, kRingSize> ring_{};
  // Each index on its own cache line: the consumer stores readIndex for every byte.
  alignas(64) std::atomic<int> writeIndex_{0};
  alignas(64) std::atomic<int> readIndex_{0};
  int peekIndex_ = 0;

  std::array<uint8_t, kReadBufferSize> readBuffer_{};
  ReaderState state_ = ReaderState::FastEntry;
  int burst_ = 0;
  int request_ = kReadBufferSize;
  int readTimeoutMs_ = 70;
  int unannounced_ = 0;  // bytes published since the reader last woke the consumer

  std::array<uint8_t, kOutputBufferSize> output_{};
  int outputCount_ = 0;
  bool outputHeld_ = false;    // a HeldOutput scope is open
  bool lineBehind_ = false;    // the last write of the buffer kept us waiting
  uint64_t bufferWrites_ = 0;  // writes of the output buffer so far
  int writeOutput();           // the output buffer to the port, held or not

  LineSettings capturedState_;
  uint32_t capturedMask_ = 0;
  bool captured_ = false;
  std::atomic<bool> recapture_{false};
  // The Transfer/FileData state is on appliedPort_ as set last (see SetLineMode).
  bool appliedWorking_ = false;
  const SerialPort* appliedPort_ = nullptr;
  LineSettings workingState_;
  uint32_t workingMask_ = 0;
  uint32_t baudRate_ = 0;

  // The reader's last port read, 0 while it is in a read that may wait (the spin's cue).
  std::atomic<int> lastReadCount_{0};
  bool outputFailed_ = false;
  uint64_t hangupsSeen_ = 0;  // the port's hang-ups at MarkPartner
  std::chrono::milliseconds writeStallLimit_{60000};

  std::atomic<bool> readerPaused_{false};   // the reader waits for room in a full ring
  std::atomic<bool> consumerReads_{false};  // the worker reads the port (set by it only)
  std::atomic<bool> readerAside_{false};    // the reader thread has stood aside for it
  uint64_t lastPortLookMs_ = ~uint64_t(0);  // the worker's last read of the port (PollByte's pace)
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace kestrel
