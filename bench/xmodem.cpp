// XMODEM beside lrzsz over pseudo-terminals, one random file (1 KiB blocks, the CRC):
//
//   send     kestrelink-cli send --protocol xmodem -> rx -c   against   sx -k -> rx -c
//   receive  sx -k -> kestrelink-cli receive --protocol xmodem   against   sx -k -> rx -c
//
//   bench_xmodem [--runs N] [--kb K] [--baud B]   (default 3 runs of 1024 KiB, 921600 baud)
//
// Every pairing has the same plumbing: the receiver on a pseudo-terminal of its own, the
// sender on another, and the link relay of the tests between the two, a line of B baud
// (10 bits a byte) both ways and no noise. The line's rate is what a real line has and a
// bare relay has not: there a block could reach the receiver before it could have been
// sent, and rx, which discards its input right after each ACK it writes, then throws
// away the start of the next block and waits five seconds for the rest. Every program runs with
// bench_pty_output_flush preloaded, so that its pseudo-terminal flushes as a serial line would: rx
// flushes its line as it exits, right after the ACK of the EOT, and on a bare pseudo-terminal that
// ACK is thrown away before the relay has read it (see line_shim/pty_output_flush.cpp). The time
// runs from the sender's start until both programs have exited; the CPU time (user and system) of
// each is what the children's total grows by as it is reaped. Every received file is compared with
// the original; a mismatch or a failed program ends the benchmark (exit 1). Skips (exit 0, saying
// why) where lrzsz's sx or rx is missing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_cpu.h"
#include "report.h"
#include "support/child_process.h"
#include "support/link_simulator.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using kestrel::bench::ChildrenCpuSeconds;
using kestrel::bench::Median;
using kestrel::test::Child;
using kestrel::test::LinkSimulator;
using kestrel::test::PtyPartner;
using kestrel::test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kLimitMs = 600000;
// rx and our receiver leave once the EOT is answered, and the sender right after; either
// still there this long after the other has left has failed.
constexpr int kReceiverGraceMs = 10000;

struct Pairing {
  const char* name;
  bool ourSender;                     // kestrelink-cli opens the line itself
  std::vector<std::string> sender;    // in the source folder; "LINE": the line's path
  std::vector<std::string> receiver;  // in the destination folder, the line on its stdio
};

struct Run {
  double seconds = 0, senderCpu = 0, receiverCpu = 0;
};

// One transfer of big.bin from src to dst/got.bin; exits the program when it fails.
Run transfer(const Pairing& p, const TempDir& src, const TempDir& dst,
             const std::vector<std::string>& env, const std::string& contents,
             uint32_t bytesPerSecond) {
  std::remove(dst.file("got.bin").c_str());
  std::remove(src.file("sender.err").c_str());
  Run run;
  PtyPartner receiver(p.receiver, dst.path(), env);
  int senderStatus = -1, receiverStatus = -1;
  {
    const kestrel::test::LinkDirection line{.bytesPerSecond = bytesPerSecond};
    LinkSimulator link(receiver.port(), line, line);
    if (!receiver.started() || !link.ok()) {
      std::fprintf(stderr, "bench_xmodem: %s: no line (%s)\n", p.name, receiver.error().c_str());
      std::exit(1);
    }
    std::vector<std::string> argv = p.sender;
    for (std::string& a : argv)
      if (a == "LINE") a = link.nearPath();
    // Each program's CPU time is what the children's total grows by in the wait that
    // reaps it: either may leave first (rx right after the ACK of the EOT, before the
    // sender has read it), so the total at the sender's end is no dividing line.
    const auto reaping = [](double& cpu, auto&& wait) {
      const double before = ChildrenCpuSeconds();
      const int status = wait();
      cpu += ChildrenCpuSeconds() - before;
      return status;
    };
    const Clock::time_point begin = Clock::now();
    Child sender(argv, src.path(), src.file("sender.err"), env, p.ourSender ? "" : link.nearPath());
    // A receiver that has left ends the wait for its sender after a grace.
    const Clock::time_point limit = begin + std::chrono::milliseconds(kLimitMs);
    Clock::time_point receiverGone{};
    while ((senderStatus = reaping(run.senderCpu, [&] { return sender.wait(50); })) < 0 &&
           Clock::now() < limit) {
      if (receiverGone == Clock::time_point{} &&
          reaping(run.receiverCpu, [&] { return receiver.wait(0); }) != PtyPartner::kStillRunning)
        receiverGone = Clock::now();
      if (receiverGone != Clock::time_point{} &&
          Clock::now() - receiverGone > std::chrono::milliseconds(kReceiverGraceMs))
        break;
    }
    receiverStatus = reaping(run.receiverCpu, [&] { return receiver.wait(kReceiverGraceMs); });
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  }
  if (senderStatus != 0 || receiverStatus != 0) {
    std::fprintf(stderr, "bench_xmodem: %s failed (sender %d, receiver %d)\n%s\n%s\n", p.name,
                 senderStatus, receiverStatus, receiver.log().c_str(),
                 kestrel::test::readFile(src.file("sender.err")).c_str());
    std::exit(1);
  }
  if (kestrel::test::readFile(dst.file("got.bin")) != contents) {
    std::fprintf(stderr, "bench_xmodem: %s: the file arrived damaged\n", p.name);
    std::exit(1);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  long kb = 1024;
  long baud = 921600;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--kb")) kb = std::max(1L, std::atol(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--baud")) baud = std::max(300L, std::atol(argv[i + 1]));
  }
  if (!kestrel::test::programInPath("sx") || !kestrel::test::programInPath("rx")) {
    std::printf("bench_xmodem: skipped: lrzsz's sx or rx is missing\n");
    return 0;
  }
  TempDir src, dst, home;
  const std::vector<std::string> env{"HOME=" + home.path(),
                                     "XDG_CONFIG_HOME=" + home.file("config"),
                                     "XDG_STATE_HOME=" + home.file("state"),
                                     std::string("LD_PRELOAD=") + KESTREL_PTY_OUTPUT_FLUSH};
  // Whole blocks, so that no pairing pads the file; and no Ctrl-Z at its end, which a
  // receiver takes for padding.
  std::string contents = kestrel::test::randomBytes(size_t(kb) * 1024, 41);
  contents.back() = 'x';
  kestrel::test::writeFile(src.file("big.bin"), contents);

  const std::vector<std::string> rx{"rx", "-b", "-c", "-q", "got.bin"};
  const std::vector<std::string> sx{"sx", "-k", "-q", "big.bin"};
  const std::vector<Pairing> pairings{
      {"kestrelink -> rx -c",
       true,
       {KESTREL_CLI_PATH, "send", "--port", "LINE", "--protocol", "xmodem", "--type", "binary",
        "--quiet", "big.bin"},
       rx},
      {"sx -k -> rx -c", false, sx, rx},
      {"sx -k -> kestrelink",
       false,
       sx,
       {KESTREL_CLI_PATH, "receive", "--port", "-", "--protocol", "xmodem", "--type", "binary",
        "--quiet", "--output", "got.bin"}},
  };
  std::vector<std::vector<double>> seconds(pairings.size()), senderCpu(pairings.size()),
      receiverCpu(pairings.size());
  for (int r = 0; r < runs; ++r) {
    for (size_t i = 0; i < pairings.size(); ++i) {
      const Run run = transfer(pairings[i], src, dst, env, contents, uint32_t(baud / 10));
      seconds[i].push_back(run.seconds);
      senderCpu[i].push_back(run.senderCpu);
      receiverCpu[i].push_back(run.receiverCpu);
    }
  }
  std::printf("XMODEM, %ld KiB over pseudo-terminals at %ld baud, median of %d run(s)\n", kb, baud,
              runs);
  std::printf("  %-22s %9s %9s %13s %13s\n", "pairing", "s", "MB/s", "sender CPU", "receiver CPU");
  for (size_t i = 0; i < pairings.size(); ++i) {
    const double s = Median(seconds[i]);
    std::printf("  %-22s %9.3f %9.2f %12.3fs %12.3fs\n", pairings[i].name, s,
                double(contents.size()) / s / 1e6, Median(senderCpu[i]), Median(receiverCpu[i]));
  }
  // Pairing 0 and 2 are ours; 1 is lrzsz's own pair, the peer of both.
  kestrel::bench::reportRow("XMODEM send to rx -c, time", Median(seconds[0]), "sx -k",
                            Median(seconds[1]), "s", false);
  kestrel::bench::reportRow("XMODEM send to rx -c, sender CPU", Median(senderCpu[0]), "sx -k",
                            Median(senderCpu[1]), "s", false);
  kestrel::bench::reportRow("XMODEM receive from sx -k, time", Median(seconds[2]), "rx -c",
                            Median(seconds[1]), "s", false);
  kestrel::bench::reportRow("XMODEM receive from sx -k, receiver CPU", Median(receiverCpu[2]),
                            "rx -c", Median(receiverCpu[1]), "s", false);
  return 0;
}
