// Line channel throughput and latency over a pseudo-terminal.
//
// Pushes a stream through a pseudo-terminal (the partner end written by one thread) and
// reads it back byte by byte with ReadByte into the receive ring, the way a transfer
// does: the worker reads the port itself while the reader thread stands aside. Beside
// it, the same pseudo-terminal's raw throughput: the master end read directly in large
// blocks. Latency is measured from the write() of a byte to the return of ReadByte with
// that byte: on a quiet line (one byte at a time, through the reader thread in its idle
// state, as between transfers) and under load (per 4 KB block of the stream, to its
// last byte).
//
// Then what a transfer sees end to end: Kestrelink sending a file of 100 MiB of random
// data to Kestrelink over a pseudo-terminal pair (both engines in this process, each
// with its own line channel, the receiver's worker reading the port itself), against
// the raw throughput of the same pseudo-terminal in the same direction, in alternating
// rounds.
//
// Usage: bench_line_channel [megabytes] [channel|thread|raw|transfer]   (default 128)
// "channel" runs only the stream, once, without the raw and latency parts: a run to put
// under `perf stat` or `strace -c -f`; "thread" the same through the reader thread (the
// path between transfers); "raw" only the raw read, to compare the counts with;
// "transfer" one Kestrelink to Kestrelink transfer of that many MiB (to profile:
// perf record --call-graph dwarf bench_line_channel 100 transfer).
//
// Profiling on a shared machine: times swing with the load, counts do not:
//   perf stat -e task-clock,context-switches,syscalls:sys_enter_futex,syscalls:sys_enter_read,
//             syscalls:sys_enter_poll bench_line_channel 64 channel
// A transfer's stream makes about as many port reads as the raw read and no futex calls.
// Through the reader thread ("thread") every pause of the stream is a hand-off between
// two threads (a futex wait and wake); with the wake-ups gathered (kWakeBatch) and the
// consumer's short spin there were still about 9,000 per 64 MiB and twice the port
// reads, and the process sat idle half the time waiting for them: that is why a
// transfer reads the port itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_cpu.h"
#include "engine/line_channel.h"
#include "engine/session_context.h"
#include "platform/clock.h"
#include "platform/termios_port.h"
#include "report.h"
#include "settings/transfer_options.h"
#include "support/local_engine.h"
#include "support/temp_dir.h"

using namespace kestrel;
using Steady = std::chrono::steady_clock;

namespace {

constexpr size_t kBlock = 4096;

double seconds(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

uint8_t pattern(size_t i) { return uint8_t((i * 131) ^ (i >> 11)); }

struct Line {
  std::unique_ptr<TermiosPort> port;
  int partner = -1;
  Line() {
    std::string path;
    port = TermiosPort::openPty(path);
    if (!port) {
      std::perror("openPty");
      std::exit(1);
    }
    partner = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (partner < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  ~Line() { ::close(partner); }
};

// Writes total bytes of the pattern to fd in blocks; records when each block's write
// returned.
void writeStream(int fd, size_t total, std::vector<Steady::time_point>* blockTimes) {
  std::vector<uint8_t> block(kBlock);
  for (size_t sent = 0; sent < total;) {
    size_t n = std::min(kBlock, total - sent);
    for (size_t i = 0; i < n; ++i) block[i] = pattern(sent + i);
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, block.data() + done, n - done);
      if (w <= 0) return;
      done += size_t(w);
    }
    if (blockTimes) (*blockTimes)[sent / kBlock] = Steady::now();
    sent += n;
  }
}

double rawThroughput(size_t total) {
  Line line;
  int master = line.port->readFd();
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags & ~O_NONBLOCK);
  auto start = Steady::now();
  std::thread writer(writeStream, line.partner, total, nullptr);
  std::vector<uint8_t> buf(65536);
  size_t got = 0;
  while (got < total) {
    ssize_t n = ::read(master, buf.data(), buf.size());
    if (n <= 0) break;
    got += size_t(n);
  }
  auto end = Steady::now();
  writer.join();
  fcntl(master, F_SETFL, flags);
  return double(got) / seconds(start, end);
}

struct ChannelResult {
  double throughput = 0;
  std::vector<double> blockLatencyMs;
  size_t errors = 0;
};

// workerReads: the consumer reads the port itself, as a transfer does; otherwise every
// byte comes through the reader thread, as between transfers.
ChannelResult channelThroughput(size_t total, bool workerReads = true) {
  Line line;
  SessionContext session;
  TransferOptions options;
  LineChannel channel(session, options, SystemClock::instance());
  channel.attachPort(line.port.get());
  channel.Start();
  if (workerReads) channel.BeginConsumerReads();
  size_t blocks = (total + kBlock - 1) / kBlock;
  std::vector<Steady::time_point> written(blocks), received(blocks);
  ChannelResult r;
  auto start = Steady::now();
  std::thread writer(writeStream, line.partner, total, &written);
  size_t got = 0;
  for (; got < total; ++got) {
    const LineByte b = channel.ReadByteWholeSeconds(LineChannel::Tenths(100));
    if (!b) break;
    if (*b != pattern(got)) ++r.errors;
    if ((got + 1) % kBlock == 0 || got + 1 == total) received[got / kBlock] = Steady::now();
  }
  auto end = Steady::now();
  writer.join();
  channel.EndConsumerReads();
  channel.Stop();
  r.throughput = double(got) / seconds(start, end);
  if (got != total) r.errors += total - got;
  for (size_t i = 0; i < blocks; ++i)
    r.blockLatencyMs.push_back(
        std::chrono::duration<double, std::milli>(received[i] - written[i]).count());
  return r;
}

std::vector<double> quietLatency(int samples) {
  Line line;
  SessionContext session;
  TransferOptions options;
  LineChannel channel(session, options, SystemClock::instance());
  channel.attachPort(line.port.get());
  channel.Start();
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    // Alternate short and longer pauses, so that some bytes find the reader in its fast
    // state and some in its idle state.
    std::this_thread::sleep_for(std::chrono::microseconds(i % 2 ? 200 : 80000));
    uint8_t b = uint8_t(i);
    auto t0 = Steady::now();
    if (::write(line.partner, &b, 1) != 1) break;
    const LineByte got = channel.ReadByteWholeSeconds(LineChannel::Tenths(100));
    auto t1 = Steady::now();
    if (got != b) {
      std::fprintf(stderr, "quiet latency: wrong byte\n");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  channel.Stop();
  return ms;
}

struct EndToEnd {
  double throughput = 0;  // file bytes per second
  bool intact = false;
  std::string why;
};

// Kestrelink to Kestrelink over a pseudo-terminal pair: the sender on the terminal end
// (where rawThroughput writes), the receiver on the master end (where it reads).
EndToEnd kestrelinkToKestrelink(size_t total) {
  EndToEnd r;
  test::TempDir src, dst, state;
  {
    std::string data(total, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < total; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&data[i], &x, std::min<size_t>(8, total - i));
    }
    test::writeFile(src.file("big.bin"), data);
  }
  std::string path;
  auto master = TermiosPort::openPty(path);
  auto terminal = master ? TermiosPort::open(path) : nullptr;
  if (!master || !terminal) {
    r.why = "no pseudo-terminal";
    return r;
  }
  test::LocalEngine receiver(dst.path(), *master);
  test::LocalEngine sender(src.path(), *terminal);
  sender.queue("big.bin");
  auto start = Steady::now();
  receiver.startReceive(state.file("rzlog.txt"));
  const TransferOutcome sent = sender.send();
  const TransferOutcome received = receiver.join();
  auto end = Steady::now();
  r.throughput = double(total) / seconds(start, end);
  r.intact = sent == TransferOutcome::Success && received == TransferOutcome::Success &&
             test::readFile(dst.file("big.bin")) == test::readFile(src.file("big.bin"));
  if (!r.intact) r.why = sender.result.failure.detail + " / " + receiver.result.failure.detail;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 128;
  if (megabytes == 0) megabytes = 128;
  size_t total = megabytes * 1024 * 1024;
  if (argc > 2 && (std::string(argv[2]) == "channel" || std::string(argv[2]) == "thread")) {
    ChannelResult r = channelThroughput(total, std::string(argv[2]) == "channel");
    std::printf("LineChannel::ReadByte: %zu MiB, %.1f MiB/s%s\n", megabytes,
                r.throughput / (1024.0 * 1024.0), r.errors ? "  DATA ERRORS" : "");
    return r.errors ? 1 : 0;
  }
  if (argc > 2 && std::string(argv[2]) == "transfer") {
    EndToEnd r = kestrelinkToKestrelink(total);
    std::printf("Kestrelink -> Kestrelink over a pseudo-terminal: %zu MiB, %.1f MiB/s%s%s\n",
                megabytes, r.throughput / (1024.0 * 1024.0), r.intact ? "" : "  FAILED ",
                r.why.c_str());
    return r.intact ? 0 : 1;
  }
  if (argc > 2 && std::string(argv[2]) == "raw") {
    double raw = rawThroughput(total);
    std::printf("raw pseudo-terminal read: %zu MiB, %.1f MiB/s\n", megabytes,
                raw / (1024.0 * 1024.0));
    return 0;
  }

  // The machine's load changes from second to second, so the raw and the channel runs
  // alternate in rounds and the medians are compared.
  constexpr int kRounds = 5;
  size_t perRound = total / kRounds;
  std::vector<double> raws, channels;
  ChannelResult ch;
  for (int round = 0; round < kRounds; ++round) {
    raws.push_back(rawThroughput(perRound));
    ChannelResult r = channelThroughput(perRound);
    channels.push_back(r.throughput);
    ch.errors += r.errors;
    ch.blockLatencyMs.insert(ch.blockLatencyMs.end(), r.blockLatencyMs.begin(),
                             r.blockLatencyMs.end());
  }
  double raw = kestrel::bench::Quantile(raws, 0.5);
  ch.throughput = kestrel::bench::Quantile(channels, 0.5);
  std::vector<double> quiet = quietLatency(200);

  const double mb = 1024.0 * 1024.0;
  std::printf("line channel benchmark: %zu MiB through a pseudo-terminal in %d rounds\n", megabytes,
              kRounds);
  std::printf("  raw pseudo-terminal read:  %8.1f MiB/s  (median; rounds:", raw / mb);
  for (double v : raws) std::printf(" %.1f", v / mb);
  std::printf(")\n");
  std::printf("  LineChannel::ReadByte:     %8.1f MiB/s  (median; rounds:", ch.throughput / mb);
  for (double v : channels) std::printf(" %.1f", v / mb);
  std::printf(")  = %.0f %% of raw%s\n", 100.0 * ch.throughput / raw,
              ch.errors ? "  DATA ERRORS" : "");
  double bestRaw = *std::max_element(raws.begin(), raws.end());
  double bestChannel = *std::max_element(channels.begin(), channels.end());
  std::printf("  best rounds: raw %.1f MiB/s, LineChannel %.1f MiB/s = %.0f %% of raw\n",
              bestRaw / mb, bestChannel / mb, 100.0 * bestChannel / bestRaw);
  std::printf(
      "  latency under load (4 KiB block write -> its last byte read): median %.3f ms, p99 %.3f "
      "ms\n",
      kestrel::bench::Quantile(ch.blockLatencyMs, 0.5),
      kestrel::bench::Quantile(ch.blockLatencyMs, 0.99));
  std::printf(
      "  latency on a quiet line (1 byte write -> ReadByte returns):    median %.3f ms, p99 %.3f "
      "ms\n",
      kestrel::bench::Quantile(quiet, 0.5), kestrel::bench::Quantile(quiet, 0.99));
  // The transfer against the raw read, alternating, as above. The raw read's single
  // rounds swing by a factor of two with where the kernel runs the pseudo-terminal's
  // work, so each transfer is also set against the raw read just before it.
  constexpr size_t kTransferBytes = size_t(100) << 20;
  constexpr int kTransferRounds = 5;
  std::vector<double> transferRaws, transfers;
  bool transfersIntact = true;
  for (int round = 0; round < kTransferRounds; ++round) {
    transferRaws.push_back(rawThroughput(kTransferBytes));
    EndToEnd t = kestrelinkToKestrelink(kTransferBytes);
    transfers.push_back(t.throughput);
    if (!t.intact) {
      transfersIntact = false;
      std::printf("  transfer FAILED: %s\n", t.why.c_str());
    }
  }
  const double transferRaw = kestrel::bench::Quantile(transferRaws, 0.5);
  const double transfer = kestrel::bench::Quantile(transfers, 0.5);
  std::printf(
      "  Kestrelink -> Kestrelink, 100 MiB over a pseudo-terminal pair: %.1f MiB/s  (median; "
      "rounds:",
      transfer / mb);
  for (double v : transfers) std::printf(" %.1f", v / mb);
  std::printf(")\n    raw read of the same pseudo-terminal: %.1f MiB/s  (rounds:",
              transferRaw / mb);
  for (double v : transferRaws) std::printf(" %.1f", v / mb);
  std::printf(")  = %.0f %% of raw\n", 100.0 * transfer / transferRaw);
  std::vector<double> roundRatios;
  for (size_t i = 0; i < transfers.size(); ++i)
    roundRatios.push_back(transfers[i] / transferRaws[i]);
  std::printf("    each round against the raw read before it: median %.0f %% (rounds:",
              100.0 * kestrel::bench::Quantile(roundRatios, 0.5));
  for (double v : roundRatios) std::printf(" %.0f", 100.0 * v);
  std::printf(")\n");
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("  machine load average: %.1f\n", load[0]);
  kestrel::bench::reportRow("line channel: pty into ReadByte", ch.throughput / mb, "raw pty read",
                            raw / mb, "MiB/s", true);
  kestrel::bench::reportRow("line channel: latency on a quiet line (median)",
                            kestrel::bench::Quantile(quiet, 0.5), "-", 0, "ms", false);
  kestrel::bench::reportRow("pty pair: kestrelink to kestrelink, 100 MiB", transfer / mb,
                            "raw pty read", transferRaw / mb, "MiB/s", true);
  return ch.errors || !transfersIntact ? 1 : 0;
}
