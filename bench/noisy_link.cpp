// Transfers over the same simulated line (115,200 bytes/s, one flipped bit in 10^4 each
// way, fixed seeds), Kestrelink and lrzsz in every pairing:
//   sz -> rz, Kestrelink -> rz, sz -> Kestrelink, Kestrelink -> Kestrelink.
// Prints how long each took, the bytes that crossed the line, and whether the file
// arrived intact. With --seeds N it instead repeats sz -> Kestrelink over N seeds with a
// busy thread beside it (as a loaded machine would), and counts the failures.
// --pairing (sz-rz, k-rz, sz-k or k-k) runs that pairing only (with --seeds: that one
// instead of sz -> Kestrelink). A failed Kestrelink side prints what it last said.
// --trace prints what the Kestrelink sides report as it happens, with the time since the
// start, and every pause of a side's progress longer than 300 ms: where the time goes.
// For a Kestrelink receiver it ends with how the sender followed its ZRPOS: the time and
// the bytes passed over (data the sender had sent before it turned) from each ZRPOS to
// the sender's ZDATA at that position, and how often a ZRPOS was asked again first.
// --line says what the sender writes into (the sender is the near end of the link in
// every pairing, the receiver the far end):
//   pty   (default) its pseudo-terminal, which takes 12-16 KB ahead of the line;
//   uart  a 4096-byte pipe the line drains, as a serial port's driver buffer: `sz` has
//         the pipe as its standard output and the pseudo-terminal as its standard input,
//         our sender a port that reads the pseudo-terminal and writes the pipe.
// Each line has its own REPORT rows.
//   bench_noisy_link [KB, default 512] [--seeds N [--first-seed S]] [--pairing P] [--trace]
//                    [--line pty|uart]
// Slow by design (minutes per pairing): run it on a quiet machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/termios_port.h"
#include "report.h"
#include "support/link_simulator.h"
#include "support/local_engine.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"

using namespace kestrel;
using namespace kestrel::test;
using namespace kestrel::zm;

namespace {

LinkDirection noisy(uint64_t seed) {
  return {.bitErrorRate = 1e-4, .bytesPerSecond = 115200, .seed = seed};
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs argv in dir with the terminal at `tty` as its line; returns the pid. With
// `output` (a descriptor of ours) the program writes there instead of to the terminal.
pid_t spawnOn(const std::vector<std::string>& argv, const std::string& tty, const std::string& dir,
              int output = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(tty.c_str(), O_RDWR);
    int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(fd, 0);
    dup2(output >= 0 ? output : fd, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int waitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

struct Result {
  double seconds = 0;
  bool intact = false;
  uint64_t flipped = 0, onTheWire = 0;
  std::string why;  // a failed Kestrelink side's last status lines and its failure
};

// What a Kestrelink side said, for a failed run.
std::string said(const char* side, LocalEngine& e) {
  std::string out;
  auto status = e.display.plainStatus();
  size_t from = status.size() > 40 ? status.size() - 40 : 0;
  for (size_t i = from; i < status.size(); ++i)
    out += std::string("    ") + side + " status: " + status[i] + "\n";
  if (!e.result.failure.detail.empty())
    out += std::string("    ") + side + " failure: " + e.result.failure.detail + "\n";
  return out;
}

// --trace: each status of a Kestrelink side as it comes, and the pauses in its progress.
void traceSide(const char* side, LocalEngine& e, std::chrono::steady_clock::time_point t0) {
  auto lastProgressAt = std::make_shared<double>(-1);
  e.display.onStatus = [side, t0](const TransferStatus& s) {
    if (s.kind == TransferStatus::Kind::DataFlowing) return;
    std::fprintf(stderr, "%8.3f %s: %s", secondsSince(t0), side, s.detail.c_str());
    if (s.position >= 0) std::fprintf(stderr, " (at %lld)", (long long)s.position);
    std::fprintf(stderr, "\n");
  };
  e.display.onProgress = [side, t0, lastProgressAt](int64_t done) {
    const double now = secondsSince(t0);
    if (*lastProgressAt >= 0 && now - *lastProgressAt > 0.3)
      std::fprintf(stderr, "%8.3f %s: progress paused %.3f s before byte %lld\n", now, side,
                   now - *lastProgressAt, (long long)done);
    *lastProgressAt = now;
  };
}

// --trace: how the sender followed each ZRPOS of a Kestrelink receiver.
class TurnLog {
 public:
  void attach(LocalEngine& receiver, std::chrono::steady_clock::time_point t0) {
    FrameLayer& frame = receiver.engine.frame();
    frame.onHeaderSent = [this, t0](FrameType type, const HeaderData& data) {
      if (type != ZRPOS) return;
      ++asked_;
      if (waiting_ && data.position() == at_) {
        ++again_;  // timed from the first ZRPOS for the position
        return;
      }
      waiting_ = true;
      at_ = data.position();
      since_ = secondsSince(t0);
      noise_ = 0;
    };
    frame.onHeaderRead = [this, t0](const HeaderRead& h) {
      if (!waiting_) return;
      noise_ += h.noise;
      if (!h.is(ZDATA) || h.position() > at_) return;
      waiting_ = false;
      ms_.push_back(1000 * (secondsSince(t0) - since_));
      bytes_.push_back(noise_);
    };
  }
  void print() const {
    std::fprintf(stderr,
                 "receiver: %d ZRPOS, %d of them asked again before the sender turned; "
                 "%zu turns\n",
                 asked_, again_, ms_.size());
    if (ms_.empty()) return;
    std::fprintf(stderr, "  ms from ZRPOS to ZDATA:  %s\n", summary(ms_).c_str());
    std::fprintf(stderr, "  bytes passed over:       %s\n", summary(bytes_).c_str());
  }

 private:
  static std::string summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double total = 0;
    for (double x : v) total += x;
    char out[160];
    std::snprintf(out, sizeof out, "median %.0f, 90th percentile %.0f, most %.0f, total %.0f",
                  v[v.size() / 2], v[v.size() * 9 / 10], v.back(), total);
    return out;
  }
  int asked_ = 0, again_ = 0;
  bool waiting_ = false;
  uint32_t at_ = 0;
  double since_ = 0;
  double noise_ = 0;
  std::vector<double> ms_, bytes_;
};

void print(const char* pairing, const Result& r) {
  std::printf("  | %-26s | %-8s | %9.1f s | %7.2f MB on the wire | %llu bits flipped |\n", pairing,
              r.intact ? "intact" : "FAILED", r.seconds, double(r.onTheWire) / 1e6,
              (unsigned long long)r.flipped);
  if (!r.intact) std::printf("%s", r.why.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  size_t kb = 512;
  int seeds = 0;
  int firstSeed = 1;
  std::string only;  // one pairing: sz-rz, k-rz, sz-k or k-k
  bool trace = false;
  std::string lineName = "pty";  // what the sender writes into: pty or uart
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seeds" && i + 1 < argc) seeds = std::atoi(argv[++i]);
    else if (arg == "--pairing" && i + 1 < argc) only = argv[++i];
    else if (arg == "--first-seed" && i + 1 < argc) firstSeed = std::atoi(argv[++i]);
    else if (arg == "--trace") trace = true;
    else if (arg == "--line" && i + 1 < argc) lineName = argv[++i];
    else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos)
      kb = size_t(std::atoi(argv[i]));
    else {
      // Anything else (--help, a misspelt option, a size that is no number) would
      // otherwise run the slow benchmark with the wrong settings.
      std::fprintf(stderr,
                   "usage: bench_noisy_link [KB, default 512] [--seeds N [--first-seed S]]\n"
                   "                        [--pairing sz-rz|k-rz|sz-k|k-k] [--trace]\n"
                   "                        [--line pty|uart]\n");
      return 2;
    }
  }
  if (lineName != "pty" && lineName != "uart") {
    std::fprintf(stderr, "--line takes pty or uart\n");
    return 2;
  }
  const NearTransmit line = lineName == "uart" ? NearTransmit::Uart : NearTransmit::Pty;
  std::mt19937 gen(7);
  std::string data(kb * 1024, '\0');
  for (auto& c : data) c = char(gen());
  const int limit = 900;

  auto run = [&](bool kestrelSends, bool kestrelReceives, uint64_t seed = 1) {
    TempDir src, dst, state;
    writeFile(src.file("noisy.bin"), data);
    Result r;
    // The far end of the link is always a pseudo-terminal master; the receiver sits there.
    std::string receiverTty;
    auto far = TermiosPort::openPty(receiverTty);
    LinkSimulator link(*far, noisy(2 * seed - 1), noisy(2 * seed), line);
    auto t0 = std::chrono::steady_clock::now();
    std::thread receiving;
    pid_t rzPid = -1;
    std::unique_ptr<TermiosPort> receiverPort;
    std::unique_ptr<LocalEngine> receiver;
    TurnLog turns;
    if (kestrelReceives) {
      receiverPort = TermiosPort::open(receiverTty);
      receiver = std::make_unique<LocalEngine>(dst.path(), *receiverPort);
      if (trace) {
        traceSide("receiver", *receiver, t0);
        turns.attach(*receiver, t0);
      }
      receiving = std::thread([&] { receiver->receive(state.file("rzlog.txt")); });
    } else {
      rzPid = spawnOn({"rz", "-b"}, receiverTty, dst.path());
    }
    if (kestrelSends) {
      auto port = link.openNear();
      if (!port) {
        std::fprintf(stderr, "no port at the near end of the link\n");
        std::exit(1);
      }
      LocalEngine sender(src.path(), *port);
      if (trace) traceSide("sender", sender, t0);
      sender.queue("noisy.bin");
      sender.send();
      r.why += said("sender", sender);
    } else {
      pid_t szPid =
          spawnOn({"sz", "-b", "noisy.bin"}, link.nearPath(), src.path(), link.nearTransmitFd());
      waitFor(szPid, limit);
    }
    if (receiving.joinable()) receiving.join();
    if (rzPid > 0) waitFor(rzPid, 40);
    r.seconds = secondsSince(t0);
    link.Stop();
    r.intact = readFile(dst.file("noisy.bin")) == data;
    if (receiver) r.why += said("receiver", *receiver);
    if (receiver && trace) turns.print();
    for (const LinkCounters* c : {&link.toFarCounters(), &link.toNearCounters()}) {
      r.flipped += c->bitsFlipped.load();
      r.onTheWire += c->bytesOut.load();
    }
    return r;
  };

  if (seeds > 0) {
    // A busy core beside the transfer, as on a loaded machine.
    std::atomic<bool> busy{true};
    std::thread spinner([&] {
      volatile uint64_t x = 0;
      while (busy.load(std::memory_order_relaxed)) x = x + 1;
    });
    int failed = 0;
    const bool kestrelSends = only == "k-k" || only == "k-rz";
    const bool kestrelReceives = only != "k-rz" && only != "sz-rz";
    std::printf("%s, %zu KB, %d seeds, %s line, one busy thread beside it\n",
                only.empty() ? "sz-k" : only.c_str(), kb, seeds, lineName.c_str());
    for (int seed = firstSeed; seed < firstSeed + seeds; ++seed) {
      Result r = run(kestrelSends, kestrelReceives, uint64_t(seed));
      char label[32];
      std::snprintf(label, sizeof label, "seed %d", seed);
      print(label, r);
      if (!r.intact) ++failed;
    }
    busy = false;
    spinner.join();
    std::printf("%d of %d failed\n", failed, seeds);
    return failed == 0 ? 0 : 1;
  }

  std::printf("%zu KB over a 115200-byte/s link flipping 1 bit in 10^4, each way; %s\n", kb,
              line == NearTransmit::Uart ? "the sender writes into a 4096-byte buffer (uart)"
                                         : "the sender writes into a pseudo-terminal (pty)");
  std::printf("  | %-26s | %-8s | %11s | %23s | %s |\n", "pairing", "result", "time", "bytes",
              "noise");
  auto pairing = [&](const char* name, const char* label, bool kestrelSends, bool kestrelReceives) {
    Result r;
    if (!only.empty() && only != name) return r;
    r = run(kestrelSends, kestrelReceives);
    print(label, r);
    return r;
  };
  Result szRz = pairing("sz-rz", "sz -> rz", false, false);
  Result kRz = pairing("k-rz", "kestrelink -> rz", true, false);
  Result szK = pairing("sz-k", "sz -> kestrelink", false, true);
  Result kK = pairing("k-k", "kestrelink -> kestrelink", true, true);
  if (!only.empty()) return 0;
  using kestrel::bench::reportRow;
  // The pseudo-terminal line keeps the rows' first names, so that older figures compare.
  const std::string prefix =
      line == NearTransmit::Uart ? "noisy link, uart buffer: " : "noisy link: ";
  reportRow((prefix + "receive from sz (s until done)").c_str(), szK.intact ? szK.seconds : -1,
            "rz", szRz.intact ? szRz.seconds : -1, "s", false);
  reportRow((prefix + "send to rz (s until done)").c_str(), kRz.intact ? kRz.seconds : -1, "sz",
            szRz.intact ? szRz.seconds : -1, "s", false);
  reportRow((prefix + "kestrelink to kestrelink (s until done)").c_str(),
            kK.intact ? kK.seconds : -1, "sz->rz", szRz.intact ? szRz.seconds : -1, "s", false);
  return 0;
}
