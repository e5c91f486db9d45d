#include "engine/line_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory_port.h"
#include "platform/termios_port.h"
#include "settings/transfer_options.h"
#include "support/fake_ports.h"
#include "support/recording_display.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::RecordingDisplay;

// Counts the wake-ups one side of the ring gives the other.
struct CountingClock : ManualClock {
  int notifies = 0;
  void notify() override { ++notifies; }
};

// A channel on a scripted port with a manual clock; the reader is driven turn by turn.
struct Rig {
  SessionContext session;
  TransferOptions options;
  CountingClock clock;
  FakePort port;  // scripted reads
  RecordingDisplay display;
  LineChannel line{session, options, clock};
  Rig() {
    line.attachPort(&port);
    line.ResetReader();
    session.setRole(TransferRole::Receiving);
    session.setObserver(&display);
  }
  ~Rig() {
    EXPECT_EQ(port.oversizedChunks, 0) << "the script gives more than the reader asked for";
  }
  // Puts bytes into the ring the way the reader does.
  void arrive(const std::vector<uint8_t>& bytes) {
    port.give(bytes);
    line.ReaderTurn();
  }

  // The line's bytes are a running pattern (251 is prime, so it lines up with neither a
  // byte nor the ring), so that a byte lost, doubled or out of order shows.
  static uint8_t patternAt(long i) { return uint8_t(i % 251); }
  long sent = 0;      // bytes of the pattern the port has delivered
  long received = 0;  // bytes of it taken from the channel and checked

  // The port delivers `n` more bytes of the pattern, in reads as large as the reader asks
  // for (at most `chunk`); stops early when the ring is full. Returns what was delivered.
  int push(int n, int chunk = LineChannel::kReadBufferSize) {
    int delivered = 0;
    while (delivered < n) {
      const int ask = std::min({n - delivered, chunk, line.readerRequest()});
      if (ask == 0) break;
      std::vector<uint8_t> bytes(static_cast<size_t>(ask));
      for (auto& b : bytes) b = patternAt(sent++);
      arrive(bytes);
      delivered += ask;
    }
    return delivered;
  }
  // Takes `n` bytes one at a time and checks them against the pattern.
  void takeBytes(int n) {
    for (int i = 0; i < n; ++i, ++received)
      ASSERT_EQ(line.ReadByteWholeSeconds(LineChannel::Tenths(1)), patternAt(received))
          << "byte " << received;
  }
  // Takes `n` bytes through the block interface (as the subpacket reader does).
  void takeBlocks(int n) {
    while (n > 0) {
      const uint8_t* bytes = nullptr;
      const int run = std::min(n, line.ContiguousUnread(bytes));
      ASSERT_GT(run, 0);
      for (int i = 0; i < run; ++i, ++received)
        ASSERT_EQ(bytes[i], patternAt(received)) << "byte " << received;
      line.Consume(run);
      n -= run;
    }
  }
  // Moves the ring's position on by `n` bytes: delivered and taken.
  void passThrough(int n) {
    while (n > 0) {
      const int step = push(std::min(n, LineChannel::kReadBufferSize));
      takeBlocks(step);
      n -= step;
    }
  }
  // Fills the ring until the reader has no room left; returns the bytes it then holds.
  int fill() {
    while (push(LineChannel::kReadBufferSize) > 0) {
    }
    return line.Available();
  }
};

// --- the reader thread's states ---

// What the reader's read looks like turn by turn: 70 ms reads of a whole buffer while
// data flows, 360 ms reads once a burst shows the partner streams under a handshake, and
// a 3 s wait for one byte once the line is quiet.
TEST(LineReader, ReadsFollowTheDataAndTheHandshake) {
  struct Turn {
    int bytes;          // what the port delivers on this turn (0: nothing)
    int expectTimeout;  // the read timeout the turn used
    int expectMax;      // the most it asked for
  };
  struct Case {
    const char* what;
    bool noHandshake;
    std::vector<Turn> turns;
  };
  const std::vector<Case> cases = {
      {"burst of 600 with a handshake switches to 360 ms reads",
       false,
       {{600, 70, 3072}, {100, 360, 3072}, {0, 360, 3072}, {0, 3000, 1}}},
      {"the same burst without a handshake keeps 70 ms reads",
       true,
       {{600, 70, 3072}, {100, 70, 3072}, {0, 70, 3072}, {0, 3000, 1}}},
      {"bursts add up across reads", false, {{300, 70, 3072}, {300, 70, 3072}, {0, 360, 3072}}},
      {"idle reads one byte at a time and a byte brings back fast reads",
       true,
       {{0, 70, 3072}, {0, 3000, 1}, {0, 3000, 1}, {1, 3000, 1}, {5, 70, 3072}, {0, 70, 3072}}},
      {"a quiet line resets the burst count",
       false,
       {{400, 70, 3072},
        {0, 70, 3072},
        {1, 3000, 1},
        {400, 70, 3072},
        {200, 70, 3072},
        {0, 360, 3072}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.line.noHandshake = c.noHandshake;
    for (size_t i = 0; i < c.turns.size(); ++i) {
      SCOPED_TRACE(i);
      const Turn& t = c.turns[i];
      if (t.bytes) r.port.give(t.bytes);
      else r.port.give(std::vector<uint8_t>{});
      r.line.ReaderTurn();
      ASSERT_EQ(r.port.reads.size(), i + 1);
      EXPECT_EQ(r.port.reads[i].timeoutMs, t.expectTimeout);
      EXPECT_EQ(r.port.reads[i].max, t.expectMax);
    }
  }
}

TEST(LineReader, ReapplySettingsSetsTheStoredSettingsOnceAndClearsTheFlag) {
  Rig r;
  r.options.line.speed = 4800;
  r.line.reapplySettings = true;
  r.line.ReaderTurn();
  r.line.ReaderTurn();
  ASSERT_EQ(r.port.statesSet.size(), 1u);
  EXPECT_EQ(r.port.statesSet[0].speed, 4800u);
  EXPECT_FALSE(r.line.reapplySettings);
}

TEST(LineReader, WakesTheConsumerBeforeItWaitsOrOnceABatchHasGathered) {
  struct Case {
    const char* what;
    std::vector<int> ready;     // chunks there at once after a first timed read of 3072
    std::vector<int> notifies;  // wake-ups after each turn (the first turn is the timed read)
    std::vector<size_t> timedReads;
  };
  const int k = LineChannel::kReadBufferSize;
  const std::vector<Case> cases = {
      {"a pause after a read: woken before the timed read", {}, {0, 1}, {1, 2}},
      {"bytes ready at once are read on without a wake-up", {k, 100}, {0, 0, 0, 1}, {1, 1, 1, 2}},
      {"a long stream wakes after each batch",
       {k, k, k, k, k},
       {0, 0, 0, 1, 1, 1, 2},
       {1, 1, 1, 1, 2, 2, 3}},
  };
  static_assert(LineChannel::kWakeBatch == 4 * LineChannel::kReadBufferSize,
                "the table counts batches of four reads");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.port.give(k);
    for (int n : c.ready) r.port.ready.push_back(std::vector<uint8_t>(size_t(n), 0x55));
    int expectedBytes = k;
    for (size_t turn = 0; turn < c.notifies.size(); ++turn) {
      SCOPED_TRACE(turn);
      r.line.ReaderTurn();
      EXPECT_EQ(r.clock.notifies, c.notifies[turn]);
      EXPECT_EQ(r.port.reads.size(), c.timedReads[turn]);
      if (turn > 0 && turn <= c.ready.size()) expectedBytes += c.ready[turn - 1];
      EXPECT_EQ(r.line.Available(), expectedBytes);  // every read is published at once
    }
    // The last timed read found nothing: the reader now waits for a single byte.
    r.line.ReaderTurn();
    EXPECT_EQ(r.port.reads.back().max, 1);
  }
}

TEST(LineReader, FullRingWakesTheConsumerBeforeThePause) {
  Rig r;
  r.fill();
  const int notifiesWhenFull = r.clock.notifies;
  int notifiesWhenPaused = -1;
  r.clock.onWait = [&](uint64_t) { notifiesWhenPaused = r.clock.notifies; };
  const uint64_t t0 = r.clock.nowMs();
  r.line.ReaderTurn();
  EXPECT_EQ(notifiesWhenPaused, notifiesWhenFull + 1);  // the last read was announced first
  EXPECT_EQ(r.clock.nowMs() - t0, 70u);
}

// --- the ring ---

// Bytes come out in the order they arrived, however the reads and the takes fall on the
// ring's end: reads that end exactly on it, reads split across it, single bytes, and takes
// by byte or by block. Three rounds of the ring each.
TEST(LineRing, BytesComeOutInOrderAcrossWraps) {
  struct Case {
    const char* what;
    int chunk;      // the most the port delivers per read
    int lag;        // bytes left in the ring after each take (the consumer runs behind)
    bool byBlocks;  // take through ContiguousUnread/Consume, else ReadByte
  };
  const Case cases[] = {
      {"reads that divide the ring end exactly on its end", 1000, 0, true},
      {"reads that do not divide it are split across the end", 2999, 0, true},
      {"whole reads, taken a byte at a time", LineChannel::kReadBufferSize, 0, false},
      {"single bytes", 1, 0, false},
      {"a consumer running behind", 2999, 20000, true},
      {"a consumer running behind, by bytes", 1777, 30000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    const long total = 3L * LineChannel::kRingSize + 123;
    while (r.sent < total) {
      r.push(int(std::min<long>(c.chunk, total - r.sent)), c.chunk);
      const int take = r.line.Available() - std::min(c.lag, r.line.Available());
      if (c.byBlocks) r.takeBlocks(take);
      else r.takeBytes(take);
      if (::testing::Test::HasFatalFailure()) return;
    }
    r.takeBlocks(r.line.Available());
    EXPECT_EQ(r.received, total);
    EXPECT_FALSE(r.line.HasData());
    EXPECT_EQ(r.line.ReadByte(std::chrono::milliseconds(0)), std::nullopt);
  }
}

// A full ring holds one byte less than its size (a full ring never looks empty), pauses
// the reader without reading the port, and asks for what fits once the consumer makes
// room; nothing is lost or reordered on the way, wherever the ring stood.
TEST(LineRing, AFullRingPausesTheReaderAndLosesNothing) {
  for (const int start : {0, 1000, LineChannel::kRingSize - 1}) {
    SCOPED_TRACE(start);
    Rig r;
    r.passThrough(start);
    EXPECT_EQ(r.fill(), LineChannel::kRingSize - 1);
    EXPECT_EQ(r.line.readerRequest(), 0);
    // Paused: 70 ms without a read of the port.
    size_t reads = r.port.reads.size();
    uint64_t t0 = r.clock.nowMs();
    r.line.ReaderTurn();
    EXPECT_EQ(r.port.reads.size(), reads);
    EXPECT_EQ(r.clock.nowMs() - t0, 70u);
    // Ten bytes taken: the next turn sees the room and the reader asks for exactly that.
    r.takeBytes(10);
    r.line.ReaderTurn();
    EXPECT_EQ(r.line.readerRequest(), 10);
    EXPECT_EQ(r.push(10), 10);
    EXPECT_EQ(r.line.Available(), LineChannel::kRingSize - 1);
    EXPECT_EQ(r.line.readerRequest(), 0);
    // The pause ends as soon as the consumer has made room for a whole read.
    t0 = r.clock.nowMs();
    r.clock.onWait = [&](uint64_t) { r.takeBytes(4000); };
    r.line.ReaderTurn();
    r.clock.onWait = nullptr;
    EXPECT_EQ(r.clock.nowMs(), t0);
    EXPECT_EQ(r.line.readerRequest(), LineChannel::kReadBufferSize);
    // Everything the port delivered comes out, in order.
    r.push(LineChannel::kReadBufferSize);
    r.takeBlocks(r.line.Available());
    EXPECT_EQ(r.received, r.sent);
  }
}

TEST(LineRing, ConsumerWakesAPausedReaderOnceAWholeReadFits) {
  struct Case {
    const char* what;
    void (*take)(LineChannel&, int);
    std::vector<int> notifies;  // after taking 100 bytes, after 4000 more
  };
  const Case cases[] = {
      {"ReadByte",
       [](LineChannel& l, int n) {
         for (int i = 0; i < n; ++i) l.ReadByteWholeSeconds(LineChannel::Tenths(1));
       },
       {0, 1}},
      {"Consume",
       [](LineChannel& l, int n) {
         const uint8_t* bytes = nullptr;
         ASSERT_GE(l.ContiguousUnread(bytes), n);
         l.Consume(n);
       },
       {0, 1}},
      {"Purge empties the ring at once", [](LineChannel& l, int) { l.Purge(); }, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.fill();
    ASSERT_EQ(r.line.readerRequest(), 0);
    r.line.ReaderTurn();  // the first pause announces what the ring holds
    const int before = r.clock.notifies;
    std::vector<int> notifiesSeen;
    r.clock.onWait = [&](uint64_t) {
      c.take(r.line, 100);  // room for 100 bytes: not worth a wake-up yet
      notifiesSeen.push_back(r.clock.notifies - before);
      c.take(r.line, 4000);
      notifiesSeen.push_back(r.clock.notifies - before);
    };
    const uint64_t t0 = r.clock.nowMs();
    r.line.ReaderTurn();
    EXPECT_EQ(notifiesSeen, c.notifies);
    EXPECT_EQ(r.clock.nowMs(), t0);
    EXPECT_EQ(r.line.readerRequest(), LineChannel::kReadBufferSize);
  }
}

// The reader asks for a whole read while one fits with a slot to spare, else for what
// fits less that slot, wherever the unread bytes lie in the ring.
TEST(LineRing, RequestIsWhatFitsLessOneSlot) {
  struct Case {
    int unread, request;
  };
  const int size = LineChannel::kRingSize, whole = LineChannel::kReadBufferSize;
  const Case cases[] = {
      {0, whole},
      {100, whole},
      {size - whole - 1, whole},
      {size - whole, whole - 1},
      {size - 1000, 999},
      {size - 5, 4},
      {size - 2, 1},
      {size - 1, 0},
  };
  for (const int start : {0, 30000, size - 1}) {
    for (const auto& c : cases) {
      Rig r;
      r.passThrough(start);
      ASSERT_EQ(r.push(c.unread), c.unread);
      EXPECT_EQ(r.line.readerRequest(), c.request)
          << "after " << start << ", " << c.unread << " unread";
    }
  }
}

// --- reads and their timing ---

TEST(LineReads, WaitsAndWaitReportsFollowTheTimeout) {
  struct Case {
    const char* what;
    bool milliseconds;
    int timeout;
    uint64_t waitedMs;
    size_t reports;
  };
  const Case cases[] = {
      {"1 tenth waits the 3 s minimum and says nothing", false, 1, 3000, 0},
      {"19 tenths: still the minimum", false, 19, 3000, 0},
      {"30 tenths", false, 30, 3000, 0},
      {"100 tenths report three times", false, 100, 10000, 3},
      {"600 tenths", false, 600, 60000, 18},
      {"50 ms returns at once", true, 50, 0, 0},
      {"250 ms: two polls", true, 250, 200, 0},
      {"6400 ms", true, 6400, 6400, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    std::vector<uint64_t> reportTimes;
    const LineByte result = c.milliseconds
                                ? r.line.ReadByte(std::chrono::milliseconds(c.timeout))
                                : r.line.ReadByteWholeSeconds(LineChannel::Tenths(c.timeout));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(r.clock.nowMs(), c.waitedMs);
    EXPECT_EQ(r.display.messages.size(), c.reports);
    for (const auto& s : r.display.messages) EXPECT_EQ(s.substr(0, 9), "Wait data");
    EXPECT_EQ(r.line.waitingForData.load(), c.reports > 0);
  }
}

TEST(LineReads, SpinBeforeSleepingOnlyWhileTheLineStreamsAndTheWaitStillTimesOut) {
  struct Case {
    const char* what;
    int lastRead;     // size of the reader's last read before the ring ran empty (-1: then a read
                      // found nothing)
    bool byteInSpin;  // a byte arrives while the consumer spins
    LineByte result;
    uint64_t waitedMs;  // of a 250 ms read
    int spins;
  };
  const Case cases[] = {
      {"streaming: a byte during the spin is taken at once", 2048, true, 0x42, 0, 1},
      {"streaming, but nothing comes: the wait runs its full time", 2048, false, std::nullopt, 200,
       1},
      {"a short read (a slow line) sleeps without spinning", 10, false, std::nullopt, 200, 0},
      {"after a read that found nothing there is no spin", -1, false, std::nullopt, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.arrive(std::vector<uint8_t>(size_t(c.lastRead < 0 ? 2048 : c.lastRead), 0x01));
    if (c.lastRead < 0) r.arrive({});
    while (r.line.HasData()) r.line.PollByte();
    r.clock.onSpin = [&] {
      if (c.byteInSpin) r.arrive({0x42});
    };
    EXPECT_EQ(r.line.ReadByte(std::chrono::milliseconds(250)), c.result);
    EXPECT_EQ(r.clock.nowMs(), c.waitedMs);
    EXPECT_EQ(r.clock.spins, c.spins);
  }
}

TEST(LineReads, WaitDataComesAfter32PollsEachTime) {
  Rig r;
  std::vector<uint64_t> when;
  struct TimedDisplay : RecordingDisplay {
    ManualClock* clock;
    std::vector<uint64_t>* when;
    void status(const TransferStatus&) override { when->push_back(clock->nowMs()); }
  } d;
  d.clock = &r.clock;
  d.when = &when;
  r.session.setObserver(&d);
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(100)), std::nullopt);
  EXPECT_EQ(when, (std::vector<uint64_t>{3200, 6400, 9600}));
}

TEST(LineReads, ByteArrivingDuringTheWaitEndsIt) {
  Rig r;
  r.clock.onWait = [&](uint64_t now) {
    if (now == 4500) r.arrive({0x42});
  };
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(100)), 0x42);
  EXPECT_EQ(r.clock.nowMs(), 4500u);
  // The report at 3.2 s set the flag; the byte cleared it.
  EXPECT_EQ(r.display.messages.size(), 1u);
  EXPECT_FALSE(r.line.waitingForData);
}

TEST(LineReads, CancelDuringAWaitLeavesThroughTheCancelExit) {
  Rig r;
  r.session.requestCancel(TransferRole::Receiving);
  EXPECT_THROW(r.line.ReadByteWholeSeconds(LineChannel::Tenths(600)), TransferCancelled);
  EXPECT_EQ(r.clock.nowMs(), 3200u);  // noticed at the first check
  // The other side's request is not ours.
  Rig s;
  s.session.setRole(TransferRole::Sending);
  s.session.requestCancel(TransferRole::Receiving);
  EXPECT_EQ(s.line.ReadByteWholeSeconds(LineChannel::Tenths(100)), std::nullopt);
}

TEST(LineReads, PollByteGivesEveryByteZeroIncludedAndNothingWhenEmpty) {
  Rig r;
  EXPECT_EQ(r.line.PollByte(), std::nullopt);  // empty: nothing consumed
  const std::vector<uint8_t> bytes = {0x00, 0x7F, 0x80, 0xFF, 0x41};
  r.arrive(bytes);
  for (uint8_t b : bytes) EXPECT_EQ(r.line.PollByte(), b);
  EXPECT_FALSE(r.line.HasData());
  EXPECT_EQ(r.line.PollByte(), std::nullopt);
}

TEST(LineReads, PurgeDropsUnreadBytesOnly) {
  Rig r;
  r.arrive({1, 2, 3});
  r.line.Purge();
  EXPECT_FALSE(r.line.HasData());
  EXPECT_EQ(r.line.Available(), 0);
  r.arrive({4});
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), 4);
}

TEST(LinePeek, PeekCommitAndMark) {
  Rig r;
  r.arrive({'A', 'T', 'D', '\r'});
  r.line.MarkPeekPosition();
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 'A');
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 'T');
  EXPECT_EQ(r.line.Available(), 4);  // peeking consumes nothing
  r.line.CommitPeek();               // the peeked bytes count as read
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), 'D');
  r.line.MarkPeekPosition();  // peeking resumes at the read position
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), '\r');
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), std::nullopt);
  EXPECT_EQ(r.clock.nowMs(), 0u);  // 1 ms: no poll at all
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), '\r');
}

// Peeking across the ring's end gives the bytes in order, and committing them takes
// exactly them, wherever the end falls among them.
TEST(LinePeek, PeekAcrossTheEndOfTheRing) {
  for (const int start : {LineChannel::kRingSize - 3, LineChannel::kRingSize - 2,
                          LineChannel::kRingSize - 1, LineChannel::kRingSize}) {
    SCOPED_TRACE(start);
    Rig r;
    r.passThrough(start);
    r.arrive({0x11, 0x22, 0x33, 0x44});
    r.line.MarkPeekPosition();
    EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 0x11);
    EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 0x22);
    EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 0x33);
    r.line.CommitPeek();
    EXPECT_EQ(r.line.Available(), 1);
    r.line.MarkPeekPosition();
    EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 0x44);
    EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), std::nullopt);
    EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), 0x44);
    EXPECT_FALSE(r.line.HasData());
  }
}

// --- output, break, line modes ---

// A channel writing into one end of a memory port pair, on a manual clock.
struct OutputRig {
  SessionContext session;
  TransferOptions options;
  ManualClock clock;
  std::pair<std::unique_ptr<MemoryPort>, std::unique_ptr<MemoryPort>> ports =
      MemoryPort::makePair();
  MemoryPort* a = ports.first.get();
  LineChannel line{session, options, clock};
  OutputRig() { line.attachPort(a); }
};

TEST(LineOutput, QueueFlushesAt5120AndFlushWritesWhatIsPending) {
  OutputRig r;
  LineChannel& line = r.line;
  MemoryPort* a = r.a;
  for (int i = 0; i < 5119; ++i) line.QueueByte(uint8_t(i));
  EXPECT_EQ(a->output()->size(), 0u);
  EXPECT_EQ(line.outputPending(), 5119);
  line.QueueByte(0xEE);
  EXPECT_EQ(a->output()->size(), 5120u);
  EXPECT_EQ(line.outputPending(), 0);
  EXPECT_EQ(line.FlushOutput(), 0);
  line.QueueByte(1);
  line.QueueByte(2);
  EXPECT_EQ(line.FlushOutput(), 2);
  EXPECT_EQ(line.WriteByteNow(3), 1);
  EXPECT_EQ(a->output()->size(), 5123u);
  a->failWrites = true;
  EXPECT_EQ(line.WriteByteNow(4), 0);
  line.QueueByte(5);
  EXPECT_EQ(line.FlushOutput(), 0);
  EXPECT_EQ(line.outputPending(), 0);  // a failed flush does not keep the bytes for later
}

// Held output: flush points keep what a scope sends together, but a scope whose bytes
// began to go out (the buffer filled) ends with them all written, so that the partner
// never waits on the half of a subpacket.
TEST(LineOutput, HeldOutputWaitsForMoreUnlessItsBytesBeganToGo) {
  OutputRig r;
  LineChannel& line = r.line;
  MemoryPort* a = r.a;
  const std::vector<uint8_t> piece(3000, 0x41);
  {
    LineChannel::HeldOutput held(line, false);
    line.QueueBytes(piece.data(), int(piece.size()));
    EXPECT_EQ(line.FlushOutput(), 0);  // a flush point inside the scope
  }
  EXPECT_EQ(a->output()->size(), 0u);  // all of it still waits for what follows
  EXPECT_EQ(line.outputPending(), 3000);
  {
    LineChannel::HeldOutput held(line, false);
    line.QueueBytes(piece.data(), int(piece.size()));  // past 5120: the buffer goes out
  }
  EXPECT_EQ(a->output()->size(), 6000u);  // and the scope's end went with it
  EXPECT_EQ(line.outputPending(), 0);
  {
    LineChannel::HeldOutput held(line, true);
    line.QueueByte(1);
  }
  EXPECT_EQ(a->output()->size(), 6001u);  // a scope that flushes at its end
}

TEST(LineOutput, BreakHoldsTheLineForOneSecond) {
  OutputRig r;
  LineChannel& line = r.line;
  MemoryPort* a = r.a;
  ManualClock& clock = r.clock;
  line.SendBreak();
  EXPECT_EQ(a->breaksSent, 1);
  EXPECT_EQ(clock.nowMs(), 1000u);
}

// --- after a transfer: the line left to fall quiet; output that makes no progress ---

TEST(LineHygiene, DrainDiscardsWhatArrivesUntilTheLineIsQuiet) {
  Rig r;
  r.arrive({1, 2, 3});
  // The partner's last bytes come 1 s and 2 s later; then the line is quiet.
  uint64_t last = 0;
  r.clock.onWait = [&](uint64_t now) {
    if ((now == 1000 || now == 2000) && now != last) r.arrive({4, 5});
    last = now;
  };
  r.session.requestCancel(TransferRole::Receiving);  // the cancel path: the drain never throws
  EXPECT_EQ(
      r.line.DrainUntilQuiet(std::chrono::milliseconds(1500), std::chrono::milliseconds(5000)), 7);
  EXPECT_EQ(r.clock.nowMs(), 3500u);
  EXPECT_FALSE(r.line.HasData());
}

TEST(LineHygiene, DrainEndsAtItsLimitWhenThePartnerKeepsTalking) {
  Rig r;
  uint64_t last = 1;
  r.clock.onWait = [&](uint64_t now) {
    if (now % 500 == 0 && now != last) r.arrive({0x2A});
    last = now;
  };
  r.line.DrainUntilQuiet(std::chrono::milliseconds(1500), std::chrono::milliseconds(5000));
  EXPECT_EQ(r.clock.nowMs(), 5000u);
  // A hung-up line cannot talk any more: no wait at all.
  Rig h;
  h.port.hungUp = true;
  h.line.DrainUntilQuiet(std::chrono::milliseconds(1500), std::chrono::milliseconds(5000));
  EXPECT_EQ(h.clock.nowMs(), 0u);
}

TEST(LineHygiene, OutputThatMakesNoProgressFailsAfterTheStallLimit) {
  struct Case {
    const char* what;
    bool cancel;
    uint64_t givesUpAt;  // ms of no progress
  } cases[] = {{"stalled line", false, 60000}, {"stalled line while cancelling", true, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    if (c.cancel) r.session.requestCancel(TransferRole::Receiving);
    r.port.accepts = 3;
    for (int i = 0; i < 10; ++i) r.line.QueueByte(uint8_t(i));
    EXPECT_FALSE(r.line.outputFailed());
    EXPECT_EQ(r.line.FlushOutput(), 3);
    EXPECT_GE(r.clock.nowMs(), c.givesUpAt);
    EXPECT_LT(r.clock.nowMs(), c.givesUpAt + 1000);
    EXPECT_TRUE(r.line.outputFailed());
    EXPECT_THROW(r.line.CheckLine(), TransferCancelled);
    // Later writes (the cancel sequence) do not wait again on a dead line.
    uint64_t before = r.clock.nowMs();
    EXPECT_EQ(r.line.WriteByteNow(0x18), 0);
    EXPECT_EQ(r.clock.nowMs(), before);
    // A new transfer starts afresh.
    r.line.ResetOutput();
    r.port.accepts = 1;
    EXPECT_EQ(r.line.WriteByteNow(0x18), 1);
    EXPECT_NO_THROW(r.line.CheckLine());
  }
}

TEST(LineHygiene, AHungUpLineFailsTheWriteAtOnce) {
  Rig r;
  r.port.hungUp = true;
  EXPECT_EQ(r.line.WriteByteNow(1), 0);
  EXPECT_EQ(r.clock.nowMs(), 0u);
  EXPECT_THROW(r.line.CheckLine(), TransferCancelled);
  // A read wait notices at its first poll.
  EXPECT_THROW(r.line.ReadByteWholeSeconds(LineChannel::Tenths(600)), TransferCancelled);
  EXPECT_LE(r.clock.nowMs(), 100u);
}

TEST(LineModes, CaptureDeriveWorkingStatesAndRestore) {
  Rig r;
  LineSettings configured;
  configured.speed = 19200;
  configured.parity = Parity::Even;
  configured.parityCheck = true;
  configured.handshake = Handshake::XonXoff;
  r.port.state = configured;
  r.port.setEventMask(0x1FF);

  EXPECT_FALSE(
      r.line.SetLineMode(LineMode::Configured));  // nothing captured yet: the port is left alone
  EXPECT_TRUE(r.port.statesSet.empty());
  EXPECT_FALSE(r.line.SetLineMode(static_cast<LineMode>(4)));
  EXPECT_FALSE(r.line.SetLineMode(static_cast<LineMode>(-1)));

  ASSERT_TRUE(r.line.SetLineMode(LineMode::FlowControlled));
  LineSettings expected = configured;
  expected.parityCheck = false;  // parity generation stays; only the check goes
  expected.pauseInputWithXoff = true;
  EXPECT_EQ(r.port.state, expected);
  EXPECT_EQ(r.port.eventMask(), 0x1FFu);
  EXPECT_EQ(r.line.baudRate(), 0u);  // mode 2 leaves baudRate alone

  ASSERT_TRUE(r.line.SetLineMode(LineMode::Transfer));
  expected.pauseInputWithXoff = false;
  EXPECT_EQ(r.port.state, expected);
  EXPECT_EQ(r.port.eventMask(), 0x1FFu & ~kEvBreak);
  EXPECT_EQ(r.line.baudRate(), 19200u);

  ASSERT_TRUE(r.line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(r.port.state, configured);
  EXPECT_EQ(r.port.eventMask(), 0x1FFu);

  // A transfer that ended without restoring leaves a working state on the port: the next
  // transfer still starts from the settings captured before, not from that.
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Transfer));
  ASSERT_TRUE(r.line.SetLineMode(LineMode::FileData));
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(r.port.state, configured);
}

TEST(LineModes, SettingsChangedBetweenTransfersRuleTheNextOne) {
  Rig r;
  LineSettings first;
  first.speed = 19200;
  r.port.state = first;
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Transfer));
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Configured));

  // The user picks other settings between the transfers (applied to the port at once).
  LineSettings later = first;
  later.speed = 2400;
  later.stopBits = StopBits::Two;
  r.port.state = later;
  r.line.SettingsChanged();
  ASSERT_TRUE(r.line.SetLineMode(LineMode::FileData));
  EXPECT_EQ(r.port.state.speed, 2400u);
  EXPECT_EQ(r.port.state.stopBits, StopBits::Two);
  EXPECT_EQ(r.line.baudRate(), 2400u);
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(r.port.state, later);
  // And the transfer after that too.
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Transfer));
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(r.port.state, later);
}

// The receiver asks for FileData at every file: the port is set once, and again only
// after a change of settings or another mode.
TEST(LineModes, TheWorkingStateIsSetOncePerChange) {
  Rig r;
  r.port.state.speed = 19200;
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Transfer));
  ASSERT_EQ(r.port.statesSet.size(), 1u);
  for (int file = 0; file < 3; ++file) ASSERT_TRUE(r.line.SetLineMode(LineMode::FileData));
  EXPECT_EQ(r.port.statesSet.size(), 1u);

  // Settings changed during the transfer: taken at the next file.
  r.port.state.speed = 2400;
  r.line.SettingsChanged();
  ASSERT_TRUE(r.line.SetLineMode(LineMode::FileData));
  ASSERT_EQ(r.port.statesSet.size(), 2u);
  EXPECT_EQ(r.port.statesSet.back().speed, 2400u);
  EXPECT_EQ(r.line.baudRate(), 2400u);

  // Another mode in between: the working state is set again.
  ASSERT_TRUE(r.line.SetLineMode(LineMode::FlowControlled));
  ASSERT_TRUE(r.line.SetLineMode(LineMode::FileData));
  EXPECT_EQ(r.port.statesSet.size(), 4u);
  EXPECT_FALSE(r.port.statesSet.back().pauseInputWithXoff);
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Configured));
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Transfer));
  EXPECT_EQ(r.port.statesSet.size(), 6u);
}

TEST(LineModes, ModesReachTheTerminalAndRestoreIt) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  LineSettings configured;
  configured.speed = 38400;
  configured.parityCheck = true;
  ASSERT_TRUE(port->setState(configured).ok());
  SessionContext session;
  TransferOptions options;
  ManualClock clock;
  LineChannel line(session, options, clock);
  line.attachPort(port.get());
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  auto attrs = [fd] {
    termios t{};
    tcgetattr(fd, &t);
    return t;
  };
  ASSERT_TRUE(
      line.SetLineMode(LineMode::FlowControlled));  // input flow control on, parity check off
  EXPECT_EQ(attrs().c_iflag & (IXOFF | INPCK), tcflag_t(IXOFF));
  ASSERT_TRUE(line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(attrs().c_iflag & (IXOFF | INPCK), tcflag_t(INPCK));
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(attrs())), B38400);
  ::close(fd);
}

}  // namespace
}  // namespace kestrel
