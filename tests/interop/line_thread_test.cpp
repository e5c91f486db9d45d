// The line channel with its reader thread over a real pseudo-terminal, and a transfer
// worker taking the port reads over from it: real threads and real waits, so they run
// with the interop tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/line_channel.h"
#include "engine/session_context.h"
#include "platform/clock.h"
#include "platform/memory_port.h"
#include "platform/termios_port.h"
#include "settings/transfer_options.h"

namespace kestrel {
namespace {

// A channel on the master side of a fresh pseudo-terminal; the test writes the
// partner's bytes into the slave side.
struct PtyLine {
  std::string path;
  std::unique_ptr<TermiosPort> port = TermiosPort::openPty(path);
  int partner = port ? ::open(path.c_str(), O_RDWR | O_NOCTTY) : -1;
  SessionContext session;
  TransferOptions options;
  LineChannel line{session, options, SystemClock::instance()};

  PtyLine() { line.attachPort(port.get()); }
  ~PtyLine() {
    line.Stop();
    if (partner >= 0) ::close(partner);
  }
  bool ok() const { return port && partner >= 0; }

  // Writes total bytes of pattern(i) in blocks of `block`, pausing `pauseMs` after
  // each write that crosses a multiple of `pauseEvery` (0: no pauses).
  template <class Pattern>
  std::thread stream(size_t total, size_t block, Pattern pattern, size_t pauseEvery = 0,
                     int pauseMs = 0) {
    return std::thread([=, this] {
      std::vector<uint8_t> bytes(block);
      for (size_t sent = 0; sent < total;) {
        size_t n = std::min(block, total - sent);
        for (size_t i = 0; i < n; ++i) bytes[i] = pattern(sent + i);
        ssize_t w = ::write(partner, bytes.data(), n);
        if (w <= 0) break;
        sent += size_t(w);
        if (pauseEvery && sent % pauseEvery < block)
          std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
    });
  }
};

TEST(LineThread, BytesArriveInOrderAcrossManyRingWraps) {
  PtyLine pty;
  ASSERT_TRUE(pty.ok());
  LineChannel& line = pty.line;
  line.noHandshake = false;  // exercise the slow state as well
  line.Start();

  constexpr size_t kTotal = 2 * 1024 * 1024;  // about 39 trips round the ring
  auto pattern = [](size_t i) { return uint8_t((i * 131) ^ (i >> 9)); };
  std::thread writer = pty.stream(kTotal, 4000, pattern);
  size_t got = 0, bad = 0;
  for (; got < kTotal; ++got) {
    const LineByte b = line.ReadByteWholeSeconds(LineChannel::Tenths(100));
    if (!b) break;
    if (*b != pattern(got) && bad++ == 0) ADD_FAILURE() << "first wrong byte at " << got;
  }
  writer.join();
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(bad, 0u);
}

// The transfer worker takes the reads over and hands them back while the partner
// streams: every byte arrives once and in order, whether the reader thread or the
// worker read it, across ring wraps, through waiting reads and through PollByte.
TEST(LineThread, WorkerReadsKeepTheOrderAcrossHandOversBothWays) {
  PtyLine pty;
  ASSERT_TRUE(pty.ok());
  LineChannel& line = pty.line;
  line.Start();

  constexpr size_t kTotal = 3 * 1024 * 1024;
  auto pattern = [](size_t i) { return uint8_t((i * 197) ^ (i >> 10)); };
  std::thread writer =
      pty.stream(kTotal, 3000, pattern, 150000, 2);  // the line pauses now and then
  size_t got = 0, bad = 0, handOvers = 0, lastHandOver = 1;
  bool workerReads = false;
  while (got < kTotal) {
    if ((got % 77777 == 0 || got % 77777 == 33333) && got != lastHandOver) {
      workerReads ? line.EndConsumerReads() : line.BeginConsumerReads();
      workerReads = !workerReads;
      lastHandOver = got;
      ++handOvers;
      EXPECT_EQ(line.consumerReads(), workerReads);
    }
    LineByte b;
    if (got % 3 == 0) {
      b = line.PollByte();
      if (!b) continue;
    } else {
      b = line.ReadByteWholeSeconds(LineChannel::Tenths(100));
      if (!b) break;
    }
    if (*b != pattern(got) && bad++ == 0) ADD_FAILURE() << "first wrong byte at " << got;
    ++got;
  }
  if (workerReads) line.EndConsumerReads();
  writer.join();
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(bad, 0u);
  EXPECT_GT(handOvers, 70u);
}

// A worker that takes the reads over as the reader thread starts (a transfer right after
// the port opens) goes on without waiting for the thread, which must then stand aside
// without a read of its own: with bytes waiting on the line from before the start and
// more streaming in after it, every byte arrives once and in order, start after start.
TEST(LineThread, WorkerReadsFromTheReaderThreadsStartKeepTheOrder) {
  PtyLine pty;
  ASSERT_TRUE(pty.ok());
  LineChannel& line = pty.line;
  constexpr size_t kWaiting = 64, kPerStart = 4096;
  auto pattern = [](size_t i) { return uint8_t((i * 167) ^ (i >> 8)); };
  size_t sent = 0, got = 0, bad = 0;
  for (int start = 0; start < 300 && bad == 0 && got == sent; ++start) {
    std::vector<uint8_t> bytes(kPerStart);
    for (size_t i = 0; i < kPerStart; ++i) bytes[i] = pattern(sent + i);
    ASSERT_EQ(::write(pty.partner, bytes.data(), kWaiting), ssize_t(kWaiting));
    // The rest in small writes while the thread starts and the worker reads.
    std::thread writer([&] {
      for (size_t at = kWaiting; at < kPerStart; at += 16)
        if (::write(pty.partner, bytes.data() + at, 16) != 16) break;
    });
    line.Start();
    line.BeginConsumerReads();
    sent += kPerStart;
    // Read by the worker alone in even starts; handed back halfway in odd ones.
    for (size_t n = 0; n < kPerStart; ++n, ++got) {
      if (start % 2 && n == kPerStart / 2) line.EndConsumerReads();
      const LineByte b = line.ReadByteWholeSeconds(LineChannel::Tenths(50));
      if (!b) break;
      if (*b != pattern(got) && bad++ == 0)
        ADD_FAILURE() << "start " << start << ": first wrong byte at " << got;
    }
    writer.join();
    line.EndConsumerReads();
    line.Stop();
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(bad, 0u);
}

// A worker reading the port itself still times out on a quiet line, a look that must
// not wait does not, a look-ahead reaches the port, and a purge drops what the port
// holds as well as the ring.
TEST(LineThread, WorkerReadsWaitPeekAndPurgeAtThePort) {
  auto [side, partner] = MemoryPort::makePair();
  SessionContext session;
  TransferOptions options;
  LineChannel line(session, options, SystemClock::instance());
  line.attachPort(side.get());
  line.Start();
  LineChannel::ConsumerReadScope reads(line);
  EXPECT_EQ(line.PollByte(), std::nullopt);
  EXPECT_EQ(line.ReadByte(std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(line.ReadByte(std::chrono::milliseconds(200)), std::nullopt);
  const uint8_t hello[] = {'h', 'i'};
  partner->write(hello, 2);
  EXPECT_EQ(line.ReadByte(std::chrono::milliseconds(200)), 'h');
  EXPECT_EQ(line.PollByte(), 'i');

  line.MarkPeekPosition();
  EXPECT_EQ(line.PeekByte(std::chrono::milliseconds(200)), std::nullopt);
  const uint8_t ahead[] = {'*', '*'};
  partner->write(ahead, 2);
  EXPECT_EQ(line.PeekByte(std::chrono::milliseconds(200)), '*');
  EXPECT_EQ(line.PeekByte(std::chrono::milliseconds(0)), '*');
  EXPECT_EQ(line.Available(), 2);  // peeked, not taken
  line.CommitPeek();
  EXPECT_EQ(line.Available(), 0);

  const uint8_t stale[] = {'x', 'y', 'z'};
  partner->write(stale, 3);
  line.Purge();
  EXPECT_EQ(line.ReadByte(std::chrono::milliseconds(0)), std::nullopt);
  line.Stop();
}

// After Stop nothing more is taken from the port, also by a worker that had taken the
// reads over: the bytes that come later stay in the port for whoever opens it next.
TEST(LineThread, AStoppedChannelReadsNothingMore) {
  for (const bool workerReads : {false, true}) {
    SCOPED_TRACE(workerReads ? "worker reads" : "reader thread reads");
    auto [side, partner] = MemoryPort::makePair();
    SessionContext session;
    TransferOptions options;
    LineChannel line(session, options, SystemClock::instance());
    line.attachPort(side.get());
    line.Start();
    std::unique_ptr<LineChannel::ConsumerReadScope> scope;
    if (workerReads) scope = std::make_unique<LineChannel::ConsumerReadScope>(line);
    const uint8_t before[] = {'a'};
    partner->write(before, 1);
    EXPECT_EQ(line.ReadByte(std::chrono::milliseconds(2000)), 'a');
    line.Stop();
    const uint8_t after[] = {'b', 'c'};
    partner->write(after, 2);
    EXPECT_EQ(line.ReadByte(std::chrono::milliseconds(200)), std::nullopt);
    EXPECT_FALSE(line.HasData());
    scope.reset();
    uint8_t left[4] = {};
    ASSERT_EQ(side->read(left, 4, 200), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(left), 2), "bc");
  }
}

}  // namespace
}  // namespace kestrel
