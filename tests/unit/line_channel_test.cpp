#include "engine/line_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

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
    session.role = TransferRole::Receiving;
    session.currentReceiveDialog = &display;
  }
  ~Rig() { EXPECT_EQ(port.oversizedChunks, 0) << "the script gives more than the reader asked for"; }
  // Puts bytes into the ring the way the reader does.
  void arrive(const std::vector<uint8_t>& bytes) {
    port.give(bytes);
    line.ReaderTurn();
  }
};

// --- the reader thread's states ---

TEST(LineReader, StateChoicesFollowTheDataAndTheHandshake) {
  struct Turn {
    int bytes;          // what the port delivers on this turn (0: nothing)
    int expectTimeout;  // the read timeout the turn used
    int expectMax;      // the most it asked for
    int stateAfter;
  };
  struct Case {
    const char* what;
    bool noHandshake;
    std::vector<Turn> turns;
  };
  const std::vector<Case> cases = {
      {"burst of 600 with a handshake switches to 360 ms reads", false,
       {{600, 70, 3072, 11}, {100, 360, 3072, 10}, {0, 360, 3072, 21}, {0, 3000, 1, 20}}},
      {"the same burst without a handshake keeps 70 ms reads", true,
       {{600, 70, 3072, 0}, {100, 70, 3072, 0}, {0, 70, 3072, 21}}},
      {"bursts add up across reads", false, {{300, 70, 3072, 0}, {300, 70, 3072, 11}}},
      {"idle reads one byte at a time and a byte brings back fast reads", true,
       {{0, 70, 3072, 21}, {0, 3000, 1, 20}, {0, 3000, 1, 20}, {1, 3000, 1, 1}, {5, 70, 3072, 0}}},
      {"a quiet line resets the burst count", false,
       {{400, 70, 3072, 0}, {0, 70, 3072, 21}, {1, 3000, 1, 1}, {400, 70, 3072, 0}, {200, 70, 3072, 11}}},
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
      EXPECT_EQ(r.line.readerState(), t.stateAfter);
    }
  }
}

TEST(LineReader, ReapplySettingsSetsTheStoredBlockOnceAndClearsTheFlag) {
  Rig r;
  r.options.dcb.BaudRate = 4800;
  r.line.reapplySettings = true;
  r.line.ReaderTurn();
  r.line.ReaderTurn();
  ASSERT_EQ(r.port.statesSet.size(), 1u);
  EXPECT_EQ(r.port.statesSet[0].BaudRate, 4800u);
  EXPECT_FALSE(r.line.reapplySettings);
}

TEST(LineReader, WakesTheConsumerBeforeItWaitsOrOnceABatchHasGathered) {
  struct Case {
    const char* what;
    std::vector<int> ready;       // chunks there at once after a first timed read of 3072
    std::vector<int> notifies;    // wake-ups after each turn (the first turn is the timed read)
    std::vector<size_t> timedReads;
  };
  const int k = LineChannel::kReadBufferSize;
  const std::vector<Case> cases = {
      {"a pause after a read: woken before the timed read", {}, {0, 1}, {1, 2}},
      {"bytes ready at once are read on without a wake-up", {k, 100}, {0, 0, 0, 1}, {1, 1, 1, 2}},
      {"a long stream wakes after each batch", {k, k, k, k, k}, {0, 0, 0, 1, 1, 1, 2}, {1, 1, 1, 1, 2, 2, 3}},
  };
  static_assert(LineChannel::kWakeBatch == 4 * LineChannel::kReadBufferSize, "the table counts batches of four reads");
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
    EXPECT_EQ(r.line.readerState(), LineChannel::kStateIdleEntry);  // the last timed read found nothing
  }
}

TEST(LineReader, FullRingWakesTheConsumerBeforeThePause) {
  Rig r;
  r.line.setIndicesForTest(0, 50927);  // room for exactly one more read of 3072
  r.port.give(LineChannel::kReadBufferSize);
  r.line.ReaderTurn();
  ASSERT_EQ(r.line.readerRequest(), 0);
  EXPECT_EQ(r.clock.notifies, 0);
  int notifiesWhenPaused = -1;
  r.clock.onWait = [&](uint64_t) { notifiesWhenPaused = r.clock.notifies; };
  r.line.ReaderTurn();
  EXPECT_EQ(notifiesWhenPaused, 1);
  EXPECT_EQ(r.clock.nowMs(), 70u);
}

// --- the ring ---

TEST(LineRing, WriterEndingExactlyAtTheEndLeavesIndex54000AndReaderWrapsToSlot0) {
  Rig r;
  r.line.setIndicesForTest(53000, 53000);
  r.port.give(1000, 0);
  r.line.ReaderTurn();
  EXPECT_EQ(r.line.writeIndex(), 54000);
  EXPECT_EQ(r.line.Available(), 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), (i & 0xFF)) << i;
  EXPECT_EQ(r.line.readIndex(), 54000);
  EXPECT_FALSE(r.line.HasData());
  // The next copy starts at slot 0; the reader at 54000 takes slot 0 and moves to 1.
  r.port.give(std::vector<uint8_t>{0xA1, 0xA2});
  r.line.ReaderTurn();
  EXPECT_EQ(r.line.writeIndex(), 2);
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), 0xA1);
  EXPECT_EQ(r.line.readIndex(), 1);
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), 0xA2);
}

TEST(LineRing, CopyAcrossTheEndSplitsAndKeepsOrder) {
  Rig r;
  r.line.setIndicesForTest(52000, 52000);
  std::vector<uint8_t> chunk(3000);
  for (int i = 0; i < 3000; ++i) chunk[i] = uint8_t(i * 7);
  r.port.give(chunk);
  r.line.ReaderTurn();
  EXPECT_EQ(r.line.writeIndex(), 1000);  // 2000 at the end, 1000 from the start
  EXPECT_EQ(r.line.ringForTest()[53999], chunk[1999]);
  EXPECT_EQ(r.line.ringForTest()[0], chunk[2000]);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), chunk[i]) << i;
  EXPECT_EQ(r.line.ReadByte(std::chrono::milliseconds(0)), zm::ResultTimeout);
}

TEST(LineRing, FullRingHolds53999BytesAndPausesTheReader) {
  Rig r;
  r.line.setIndicesForTest(0, 0);
  // The port always has more than the ring can take.
  for (int turn = 0; turn < 40; ++turn) {
    int ask = r.line.readerRequest();
    if (ask == 0) break;
    r.port.give(ask, uint8_t(turn));
    r.line.ReaderTurn();
  }
  EXPECT_EQ(r.line.writeIndex(), 53999);
  EXPECT_EQ(r.line.Available(), 53999);
  EXPECT_EQ(r.line.readerRequest(), 0);
  // A full ring: the reader waits 70 ms without reading the port.
  size_t reads = r.port.reads.size();
  uint64_t t0 = r.clock.nowMs();
  r.line.ReaderTurn();
  EXPECT_EQ(r.port.reads.size(), reads);
  EXPECT_EQ(r.clock.nowMs() - t0, 70u);
  // Once the consumer takes bytes, the reader asks for exactly what fits.
  for (int i = 0; i < 10; ++i) r.line.ReadByteWholeSeconds(LineChannel::Tenths(1));
  r.line.ReaderTurn();  // the pause turn sees the new room
  EXPECT_EQ(r.line.readerRequest(), 10);
  r.port.give(10, 0);
  r.line.ReaderTurn();
  EXPECT_EQ(r.line.writeIndex(), 9);  // slot 53999, then slots 0 to 8
  EXPECT_EQ(r.line.Available(), 53999);
  EXPECT_EQ(r.line.readerRequest(), 0);
  // The pause ends as soon as the consumer has made room for a whole read.
  t0 = r.clock.nowMs();
  r.clock.onWait = [&](uint64_t) {
    for (int i = 0; i < 4000; ++i) r.line.ReadByteWholeSeconds(LineChannel::Tenths(1));
  };
  r.line.ReaderTurn();
  EXPECT_EQ(r.clock.nowMs(), t0);
  EXPECT_EQ(r.line.readerRequest(), 3072);
}

TEST(LineRing, ConsumerWakesAPausedReaderOnceAWholeReadFits) {
  struct Case {
    const char* what;
    void (*take)(LineChannel&, int);
    std::vector<int> notifies;  // after taking 100 bytes, after 4000 more
  };
  const Case cases[] = {
      {"ReadByte", [](LineChannel& l, int n) { for (int i = 0; i < n; ++i) l.ReadByteWholeSeconds(LineChannel::Tenths(1)); }, {0, 1}},
      {"Consume", [](LineChannel& l, int n) {
         const uint8_t* bytes = nullptr;
         ASSERT_GE(l.ContiguousUnread(bytes), n);
         l.Consume(n);
       }, {0, 1}},
      {"Purge empties the ring at once", [](LineChannel& l, int) { l.Purge(); }, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionContext session;
    TransferOptions options;
    CountingClock clock;
    FakePort port;
    LineChannel line(session, options, clock);
    line.attachPort(&port);
    line.setIndicesForTest(0, 53999);
    ASSERT_EQ(line.readerRequest(), 0);
    std::vector<int> notifiesSeen;
    clock.onWait = [&](uint64_t) {
      c.take(line, 100);  // room for 100 bytes: not worth a wake-up yet
      notifiesSeen.push_back(clock.notifies);
      c.take(line, 4000);
      notifiesSeen.push_back(clock.notifies);
    };
    line.ReaderTurn();
    EXPECT_EQ(notifiesSeen, c.notifies);
    EXPECT_EQ(clock.nowMs(), 0u);
    EXPECT_EQ(line.readerRequest(), 3072);
  }
}

TEST(LineRing, RequestIsWhatFitsLessOneSlot) {
  struct Case {
    int read, write, request;
  };
  const Case cases[] = {
      {0, 0, 3072},         {100, 100, 3072},      {54000, 54000, 3072}, {3073, 0, 3072},
      {3072, 0, 3071},      {1, 0, 0},             {5, 54000, 4},        {54000, 10, 3072},
      {20000, 19000, 999},  {19000, 20000, 3072},
  };
  for (const auto& c : cases) {
    Rig r;
    r.line.setIndicesForTest(c.read, c.write);
    EXPECT_EQ(r.line.readerRequest(), c.request) << c.read << "," << c.write;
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
    int result = c.milliseconds ? r.line.ReadByte(std::chrono::milliseconds(c.timeout)) : r.line.ReadByteWholeSeconds(LineChannel::Tenths(c.timeout));
    EXPECT_EQ(result, zm::ResultTimeout);
    EXPECT_EQ(r.clock.nowMs(), c.waitedMs);
    EXPECT_EQ(r.display.messages.size(), c.reports);
    for (const auto& s : r.display.messages) EXPECT_EQ(s.substr(0, 9), "Wait data");
    EXPECT_EQ(r.line.waitingForData.load(), c.reports > 0);
  }
}

TEST(LineReads, SpinBeforeSleepingOnlyWhileTheLineStreamsAndTheWaitStillTimesOut) {
  struct Case {
    const char* what;
    int lastRead;       // size of the reader's last read before the ring ran empty (-1: then a read found nothing)
    bool byteInSpin;    // a byte arrives while the consumer spins
    int result;
    uint64_t waitedMs;  // of a 250 ms read
    int spins;
  };
  const Case cases[] = {
      {"streaming: a byte during the spin is taken at once", 2048, true, 0x42, 0, 1},
      {"streaming, but nothing comes: the wait runs its full time", 2048, false, zm::ResultTimeout, 200, 1},
      {"a short read (a slow line) sleeps without spinning", 10, false, zm::ResultTimeout, 200, 0},
      {"after a read that found nothing there is no spin", -1, false, zm::ResultTimeout, 200, 0},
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
    void ShowMessage(const std::string&) override { when->push_back(clock->nowMs()); }
  } d;
  d.clock = &r.clock;
  d.when = &when;
  r.session.currentReceiveDialog = &d;
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(100)), zm::ResultTimeout);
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
  r.session.receiveCancel = true;
  EXPECT_THROW(r.line.ReadByteWholeSeconds(LineChannel::Tenths(600)), TransferCancelled);
  EXPECT_EQ(r.clock.nowMs(), 3200u);  // noticed at the first check
  // The other side's request is not ours.
  Rig s;
  s.session.role = TransferRole::Sending;
  s.session.receiveCancel = true;
  EXPECT_EQ(s.line.ReadByteWholeSeconds(LineChannel::Tenths(100)), zm::ResultTimeout);
}

TEST(LineReads, PollByteGivesSignedValuesAndConsumesZero) {
  Rig r;
  EXPECT_EQ(r.line.PollByte(), 0);  // empty: nothing consumed, nothing recorded
  r.arrive({0x00, 0x7F, 0x80, 0xFF, 0x41});
  const int expected[] = {0, 127, -128, -1, 65};
  for (int e : expected) {
    EXPECT_EQ(r.line.PollByte(), e);
    EXPECT_EQ(r.line.lastPolledByte(), e);
  }
  EXPECT_FALSE(r.line.HasData());
  EXPECT_EQ(r.line.PollByte(), 0);
  EXPECT_EQ(r.line.lastPolledByte(), 65);
}

TEST(LineReads, PurgeDropsUnreadBytesOnly) {
  Rig r;
  r.arrive({1, 2, 3});
  int w = r.line.writeIndex();
  r.line.Purge();
  EXPECT_EQ(r.line.writeIndex(), w);
  EXPECT_FALSE(r.line.HasData());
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
  r.line.CommitPeek();                // the peeked bytes count as read
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), 'D');
  r.line.MarkPeekPosition();          // peeking resumes at the read position
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), '\r');
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), zm::ResultTimeout);
  EXPECT_EQ(r.clock.nowMs(), 0u);  // 1 ms: no poll at all
  EXPECT_EQ(r.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), '\r');
}

TEST(LinePeek, PeekFollowsTheWrapRule) {
  Rig r;
  r.line.setIndicesForTest(53999, 53999);
  r.arrive({0x11, 0x22, 0x33});
  EXPECT_EQ(r.line.writeIndex(), 2);
  r.line.MarkPeekPosition();
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 0x11);
  EXPECT_EQ(r.line.peekIndex(), 54000);
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 0x22);
  EXPECT_EQ(r.line.peekIndex(), 1);
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), 0x33);
  EXPECT_EQ(r.line.PeekByte(std::chrono::milliseconds(1)), zm::ResultTimeout);
}

// --- output, break, line modes ---

TEST(LineOutput, QueueFlushesAt5120AndFlushWritesWhatIsPending) {
  SessionContext session;
  TransferOptions options;
  ManualClock clock;
  auto [a, b] = MemoryPort::makePair();
  LineChannel line(session, options, clock);
  line.attachPort(a.get());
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

TEST(LineOutput, BreakHoldsTheLineForOneSecond) {
  SessionContext session;
  TransferOptions options;
  ManualClock clock;
  auto [a, b] = MemoryPort::makePair();
  LineChannel line(session, options, clock);
  line.attachPort(a.get());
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
  r.session.receiveCancel = true;  // the cancel path: the drain never throws
  EXPECT_EQ(r.line.DrainUntilQuiet(std::chrono::milliseconds(1500), std::chrono::milliseconds(5000)), 7);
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
    r.session.receiveCancel = c.cancel;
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

TEST(LineModes, CaptureOnceDeriveWorkingStatesAndRestore) {
  Rig r;
  Dcb configured;
  configured.BaudRate = 19200;
  configured.ByteSize = 7;
  configured.Parity = 2;
  configured.flags = dcbflag::Binary | dcbflag::Parity | dcbflag::OutX;
  configured.EvtChar = 0x55;
  r.port.state = configured;
  r.port.setEventMask(0x1FF);

  EXPECT_FALSE(r.line.SetLineMode(LineMode::Configured));  // nothing captured yet: the port is left alone
  EXPECT_TRUE(r.port.statesSet.empty());
  EXPECT_FALSE(r.line.SetLineMode(static_cast<LineMode>(4)));
  EXPECT_FALSE(r.line.SetLineMode(static_cast<LineMode>(-1)));

  ASSERT_TRUE(r.line.SetLineMode(LineMode::FlowControlled));
  Dcb w = r.port.state;
  EXPECT_EQ(w.flags, (configured.flags & ~dcbflag::Parity) | dcbflag::InX);
  EXPECT_EQ(w.ByteSize, 8);
  EXPECT_EQ(w.Parity, 2);  // parity generation stays; only the check goes
  EXPECT_EQ(w.EvtChar, 0x18);
  EXPECT_EQ(r.port.eventMask(), 0x1FFu);
  EXPECT_EQ(r.line.baudRate(), 0u);  // mode 2 leaves baudRate alone

  ASSERT_TRUE(r.line.SetLineMode(LineMode::Transfer));
  w = r.port.state;
  EXPECT_EQ(w.flags, configured.flags & ~dcbflag::Parity);
  EXPECT_EQ(w.ByteSize, 8);
  EXPECT_EQ(w.EvtChar, 0x55);
  EXPECT_EQ(r.port.eventMask(), 0x1FFu & ~kEvBreak);
  EXPECT_EQ(r.line.baudRate(), 19200u);

  ASSERT_TRUE(r.line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(r.port.state, configured);
  EXPECT_EQ(r.port.eventMask(), 0x1FFu);

  // The settings change between transfers: the first capture still rules.
  Dcb later = configured;
  later.BaudRate = 2400;
  r.port.state = later;
  ASSERT_TRUE(r.line.SetLineMode(LineMode::FileData));
  EXPECT_EQ(r.port.state.BaudRate, 19200u);
  ASSERT_TRUE(r.line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(r.port.state, configured);
}

TEST(LineModes, ModesReachTheTerminalAndRestoreIt) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  Dcb configured;
  configured.BaudRate = 38400;
  configured.flags = dcbflag::Binary | dcbflag::Parity;
  ASSERT_TRUE(port->setState(configured));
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
  ASSERT_TRUE(line.SetLineMode(LineMode::FlowControlled));  // input flow control on, parity check off
  EXPECT_EQ(attrs().c_iflag & (IXOFF | INPCK), tcflag_t(IXOFF));
  ASSERT_TRUE(line.SetLineMode(LineMode::Configured));
  EXPECT_EQ(attrs().c_iflag & (IXOFF | INPCK), tcflag_t(INPCK));
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(attrs())), B38400);
  ::close(fd);
}

}  // namespace
}  // namespace kestrel
