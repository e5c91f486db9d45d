// Frame layer throughput: random data as 1024-byte ZDATA subpackets with CRC-32.
//
//   bench_frame_layer [MiB] [--reader-thread]        (default 100 MiB)
//
// Encode: the sending side's path (escaping, CRC-32, the line channel's output buffer,
// one port write per subpacket) into a port that copies the bytes into memory.
//
// Decode, two ways:
//  - ring: the encoded stream is copied into the line channel's receive ring through its
//    test hook whenever the ring runs low (the copy is timed too), and the receiving side
//    reads it with ReceiveHeader / ReceiveDataSubpacket, as during a transfer. This is the
//    frame layer's own speed.
//  - with --reader-thread also: the same stream comes from a port that hands it out in
//    reads of up to 3072 bytes to the line channel's reader thread. The producer here is
//    far faster than any line, so the ring fills and the reader's full-ring pause (70 ms)
//    shows: this measures the channel's hand-over, not the frame layer (and takes long
//    with 100 MiB; pass a small size).
//
// Figures are payload bytes per second (MB = 10^6 bytes). Every run checks that the
// decoded data equals the input.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/frame_layer.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "report.h"
#include "settings/transfer_options.h"

using namespace kestrel;
using namespace kestrel::zm;

namespace {

constexpr int kSubpacket = 1024;

// Keeps everything written, in one preallocated buffer.
class SinkPort : public SerialPort {
 public:
  explicit SinkPort(size_t capacity) { bytes.reserve(capacity); }
  std::vector<uint8_t> bytes;
  int read(uint8_t*, int, int) override { return 0; }
  int write(const uint8_t* buf, int count) override {
    bytes.insert(bytes.end(), buf, buf + count);
    return count;
  }
  bool getState(LineSettings&) override { return true; }
  LineApplyResult setState(const LineSettings&) override { return {}; }
  bool getProperties(CommProperties&) override { return true; }
  void setBreak(bool) override {}
  std::string deviceName() const override { return "sink"; }
};

// Hands out a prepared stream to the reader thread.
class SourcePort : public SerialPort {
 public:
  explicit SourcePort(const std::vector<uint8_t>& stream) : stream_(stream) {}
  int read(uint8_t* buf, int max, int) override {
    size_t n = std::min(stream_.size() - at_, size_t(max));
    std::memcpy(buf, stream_.data() + at_, n);
    at_ += n;
    return int(n);
  }
  int write(const uint8_t*, int count) override { return count; }
  bool getState(LineSettings&) override { return true; }
  LineApplyResult setState(const LineSettings&) override { return {}; }
  bool getProperties(CommProperties&) override { return true; }
  void setBreak(bool) override {}
  std::string deviceName() const override { return "source"; }

 private:
  const std::vector<uint8_t>& stream_;
  size_t at_ = 0;
};

struct Side {
  explicit Side(TransferRole role) { session.setRole(role); }
  SessionContext session;
  TransferOptions options;
  LineChannel line{session, options, SystemClock::instance()};
  FrameLayer frame{line, session};
};

// Wall time and this thread's CPU time: on a shared machine the CPU time shows the cost
// of the work itself, the wall time what a transfer would have seen.
struct Stopwatch {
  Stopwatch() : wall(std::chrono::steady_clock::now()), cpu(threadCpu()) {}
  static double threadCpu() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  }
  double wallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  }
  double cpuSeconds() const { return threadCpu() - cpu; }
  std::chrono::steady_clock::time_point wall;
  double cpu;
};

std::vector<uint8_t> randomData(size_t n) {
  std::vector<uint8_t> data(n);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(data.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return data;
}

// Decodes the whole stream; feed() is called before each frame to top up the ring.
template <class Feed>
bool decodeAll(Side& side, std::vector<uint8_t>& out, size_t payload, Feed feed) {
  feed();
  const HeaderRead h = side.frame.ReceiveHeader();
  if (!h.is(ZDATA) || h.encoding != HeaderEncoding::Bin32) return false;
  size_t at = 0;
  for (;;) {
    feed();
    const SubpacketRead r = side.frame.ReceiveDataSubpacket(out.data() + at, kSubpacket);
    if (!r.ok()) return false;
    at += size_t(r.count);
    if (r.end == FrameEnd::CrcE) break;
  }
  return at == payload;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 100;
  bool withReaderThread = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reader-thread") == 0) {
      withReaderThread = true;
    } else if (std::strtoul(argv[i], nullptr, 10) > 0) {
      mib = std::strtoul(argv[i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [MiB] [--reader-thread]\n", argv[0]);
      return 2;
    }
  }
  const size_t payload = mib << 20;
  std::vector<uint8_t> data = randomData(payload);

  // Encode.
  SinkPort sink(payload + payload / 16 + 4096);
  Side sender(TransferRole::Sending);
  sender.line.attachPort(&sink);
  sender.frame.SetSendCrc32(true);
  Stopwatch encodeTime;
  sender.frame.SendBinaryHeader(ZDATA, HeaderData::Position(0));
  for (size_t at = 0; at < payload; at += kSubpacket) {
    bool last = at + kSubpacket >= payload;
    sender.frame.SendDataSubpacket(data.data() + at, kSubpacket,
                                   last ? FrameEnd::CrcE : FrameEnd::CrcG);
  }
  double encodeWall = encodeTime.wallSeconds(), encodeCpu = encodeTime.cpuSeconds();
  const std::vector<uint8_t>& stream = sink.bytes;

  // Decode straight from the ring.
  std::vector<uint8_t> out(payload + 1);
  Side receiver(TransferRole::Receiving);
  size_t fed = 0;
  auto topUp = [&] {
    LineChannel& line = receiver.line;
    int unread = line.Available();
    if (unread >= 8192 || fed == stream.size()) return;
    int read = line.readIndex(), write = line.writeIndex();
    size_t n = std::min(stream.size() - fed, size_t(LineChannel::kRingSize - 1 - unread));
    uint8_t* ring = line.ringForTest();
    if (write == LineChannel::kRingSize) write = 0;
    size_t first = std::min(n, size_t(LineChannel::kRingSize - write));
    std::memcpy(ring + write, stream.data() + fed, first);
    std::memcpy(ring, stream.data() + fed + first, n - first);
    write = int(first == n ? write + n : n - first);
    fed += n;
    line.setIndicesForTest(read, write);
  };
  Stopwatch decodeTime;
  bool ok = decodeAll(receiver, out, payload, topUp);
  double decodeWall = decodeTime.wallSeconds(), decodeCpu = decodeTime.cpuSeconds();
  ok = ok && std::memcmp(out.data(), data.data(), payload) == 0;

  // Decode through the reader thread.
  bool okThreaded = true;
  double threadedWall = 0;
  if (withReaderThread) {
    std::memset(out.data(), 0, out.size());
    SourcePort source(stream);
    Side threaded(TransferRole::Receiving);
    threaded.line.attachPort(&source);
    threaded.line.Start();
    Stopwatch threadedTime;
    okThreaded = decodeAll(threaded, out, payload, [] {});
    threadedWall = threadedTime.wallSeconds();
    threaded.line.Stop();
    okThreaded = okThreaded && std::memcmp(out.data(), data.data(), payload) == 0;
  }

  const double mb = double(payload) / 1e6;
  std::printf(
      "payload %zu MiB, %zu subpackets of %d bytes, CRC-32; line bytes %.4f per payload byte\n",
      mib, payload / kSubpacket, kSubpacket, double(stream.size()) / double(payload));
  std::printf("                          wall clock    CPU time of the working thread\n");
  std::printf("encode                  %8.1f MB/s   %8.1f MB/s\n", mb / encodeWall, mb / encodeCpu);
  std::printf("decode (ring)           %8.1f MB/s   %8.1f MB/s%s\n", mb / decodeWall,
              mb / decodeCpu, ok ? "" : "  DATA MISMATCH");
  if (withReaderThread)
    std::printf("decode (reader thread)  %8.1f MB/s%s\n", mb / threadedWall,
                okThreaded ? "" : "  DATA MISMATCH");
  kestrel::bench::reportRow("frame layer: encode 1024-byte CRC-32 subpackets", mb / encodeCpu, "-",
                            0, "MB/s (CPU)", true);
  kestrel::bench::reportRow("frame layer: decode 1024-byte CRC-32 subpackets", mb / decodeCpu, "-",
                            0, "MB/s (CPU)", true);
  return ok && okThreaded ? 0 : 1;
}
