// A real bootloader as the receiver: U-Boot in QEMU (-M virt), its console on a
// pseudo-terminal. Each size of random file goes in by two U-Boot commands, from two
// senders each:
//
//   loady (YMODEM)  from kestrelink-cli send --protocol ymodem, and from lrzsz's sb -k
//   loadx (XMODEM)  from kestrelink-cli send --protocol xmodem, and from lrzsz's sx -k
//
//   bench_uboot_loady [--runs N] [--kb K[,K...]] [--only loadx|loady] [--each]
//     (default: 1 run; 300 and 3072 KiB; both commands)
//
// A run is a pair per command: our sender and lrzsz's, one right after the other, the
// one that goes first alternating from run to run, so that a change of the machine's
// load falls on both alike. QEMU boots once for the whole benchmark and every load goes
// into the same U-Boot; what a load adds besides the transfer (the command, the crc32
// that checks the memory) is outside the times.
//
// Every sender is a program of its own on the same plumbing: a fresh pseudo-terminal
// relayed to U-Boot's console (the console's own end cannot be handed to a program that
// expects a blocking line). Its time runs from its start to its exit (the wait wakes as
// it exits), its CPU time (user and system) is what wait4 gives for it; U-Boot's crc32
// of the memory checks every load.
//
// The relay stamps every chunk it passes with the time, which splits each load into
// phases that add up to its time:
//   start          the sender's start -> its first byte on the line
//   sender turns   each word of U-Boot's (ACK, "C") -> the sender's next byte
//   U-Boot turns   the sender's last byte before each answer -> U-Boot's answer
//   within         the sender's chunk -> its next one (a block in several writes),
//                  U-Boot's -> its next one
//   end            the last byte either way -> the sender's exit
// The sender's share (start, its turns and its within, end) is what its own speed
// decides; U-Boot's share (its turns and within) is QEMU's, the same for every sender
// but for the machine's load. The last U-Boot turn (the end of the file or batch -> its
// answer) is shown on its own too.
//
// Printed per size and command: each sender's median time, throughput and CPU time; the
// ratio ours / lrzsz's of every pair, as the median, the quartiles and the extremes;
// each phase's median per sender and the median of its difference per pair. --each
// prints every load's phases too. Skips (exit 0, saying why) where QEMU, U-Boot or lrzsz
// is missing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_cpu.h"
#include "report.h"
#include "support/child_process.h"
#include "support/link_simulator.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/uboot_console.h"

namespace {

using kestrel::bench::ChildrenCpuSeconds;
using kestrel::bench::Median;
using kestrel::bench::Quantile;
using kestrel::test::Child;
using kestrel::test::LinkSimulator;
using kestrel::test::LinkTrace;
using kestrel::test::TempDir;
using kestrel::test::UbootConsole;
using Clock = std::chrono::steady_clock;

constexpr int kSenderLimitMs = 900000;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Pairing {
  const char* command;  // U-Boot's
  const char* sender;   // as the table names it
  bool ours;
  std::vector<std::string> argv;  // "LINE" stands for the line's path
};

// A load's time split where the relay saw the line change hands (seconds each).
struct Phases {
  double start = 0, senderTurns = 0, ubootTurns = 0, senderWithin = 0, ubootWithin = 0, end = 0;
  double lastTurn = 0;  // included in ubootTurns
  int turns = 0;        // U-Boot's words that the sender answered
  int senderChunks = 0;
  // What the sender's own speed decides, and what U-Boot's does.
  double senderShare() const { return start + senderTurns + senderWithin + end; }
  double ubootShare() const { return ubootTurns + ubootWithin; }
};

constexpr int kPhaseCount = 9;
constexpr const char* kPhaseNames[kPhaseCount] = {
    "start",         "sender turns", "sender within",   "end", "sender share", "U-Boot turns",
    "U-Boot within", "U-Boot share", "last U-Boot turn"};

double phase(const Phases& p, int i) {
  const double values[kPhaseCount] = {p.start,       p.senderTurns,   p.senderWithin,
                                      p.end,         p.senderShare(), p.ubootTurns,
                                      p.ubootWithin, p.ubootShare(),  p.lastTurn};
  return values[i];
}

struct Load {
  bool ok = false;
  double seconds = 0, cpu = 0;
  Phases phases;
};

// The phases of a load from the relay's two traces, the sender's start and its exit.
// What U-Boot said before the sender's first byte belongs to the start; what it said
// after the sender's exit, to the next command.
Phases phasesOf(const LinkTrace& fromSender, const LinkTrace& fromUboot, Clock::time_point begin,
                Clock::time_point exit) {
  struct Event {
    Clock::time_point at;
    bool sender;
  };
  std::vector<Event> events;
  for (const LinkTrace::Chunk& c : fromSender.chunks) events.push_back({c.at, true});
  for (const LinkTrace::Chunk& c : fromUboot.chunks) events.push_back({c.at, false});
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  Phases p;
  p.senderChunks = int(fromSender.chunks.size());
  auto first = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.sender; });
  if (first == events.end()) {
    p.start = seconds(exit - begin);
    return p;
  }
  p.start = seconds(first->at - begin);
  const Event* last = &*first;
  for (auto e = first + 1; e != events.end() && e->at <= exit; ++e) {
    const double gap = seconds(e->at - last->at);
    if (last->sender == e->sender) {
      (e->sender ? p.senderWithin : p.ubootWithin) += gap;
    } else if (e->sender) {
      p.senderTurns += gap;
      ++p.turns;
    } else {
      p.ubootTurns += gap;
      p.lastTurn = gap;
    }
    last = &*e;
  }
  p.end = seconds(exit - last->at);
  return p;
}

// One load of image.bin (in dir) by the pairing's sender; false (said) when it failed.
Load load(UbootConsole& uboot, const Pairing& p, const TempDir& dir, const std::string& contents,
          const std::vector<std::string>& env) {
  Load result;
  uboot.type(std::string(p.command) + " " + UbootConsole::kLoadAddress + "\r");
  // Nothing after these words is read here: the request that follows them is the
  // sender's.
  if (!uboot.readUntil("## Ready for binary", 10000, true)) {
    std::fprintf(stderr, "U-Boot did not start %s:\n%s\n", p.command, uboot.seen().c_str());
    return result;
  }
  int status = -1;
  const std::string errPath = dir.file("sender.err");
  std::remove(errPath.c_str());
  {
    LinkSimulator link(uboot.port(), {.trace = true}, {.trace = true});
    if (!link.ok()) return result;
    std::vector<std::string> argv = p.argv;
    for (std::string& a : argv)
      if (a == "LINE") a = link.nearPath();
    const double cpuBefore = ChildrenCpuSeconds();
    const Clock::time_point begin = Clock::now();
    // lrzsz's senders take the line as standard input and output; ours opens it itself.
    Child sender(argv, dir.path(), errPath, env, p.ours ? "" : link.nearPath());
    status = sender.wait(kSenderLimitMs);
    const Clock::time_point exit = Clock::now();
    result.seconds = std::chrono::duration<double>(exit - begin).count();
    result.cpu = ChildrenCpuSeconds() - cpuBefore;
    link.Stop();
    result.phases = phasesOf(link.toFarTrace(), link.toNearTrace(), begin, exit);
  }
  if (status != 0) {
    std::fprintf(stderr, "%s to %s: the sender ended with %d:\n%s\n", p.sender, p.command, status,
                 fileText(errPath).c_str());
    return result;
  }
  if (!uboot.freshPrompt() || uboot.crc32(contents.size()) != kestrel::test::crc32Text(contents)) {
    std::fprintf(stderr, "%s to %s: U-Boot's crc32 does not match:\n%s\n", p.sender, p.command,
                 uboot.seen().c_str());
    return result;
  }
  result.ok = true;
  return result;
}

std::vector<long> sizeList(const char* text) {
  std::vector<long> sizes;
  for (const char* s = text; *s;) {
    char* end = nullptr;
    const long kb = std::strtol(s, &end, 10);
    if (end == s) break;
    if (kb > 0) sizes.push_back(kb);
    s = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

// Both senders of one U-Boot command: the loads, run by run.
struct Duel {
  const Pairing* ours;
  const Pairing* theirs;
  std::vector<Load> oursLoads, theirLoads;
};

void printLoad(const char* sender, int run, const Load& l) {
  const Phases& p = l.phases;
  std::printf(
      "    run %2d %-18s %7.3f s: start %6.1f, sender turns %7.1f (%d), within %5.1f, "
      "end %5.1f; U-Boot turns %7.1f, within %5.1f ms; %d sender chunks\n",
      run + 1, sender, l.seconds, p.start * 1e3, p.senderTurns * 1e3, p.turns, p.senderWithin * 1e3,
      p.end * 1e3, p.ubootTurns * 1e3, p.ubootWithin * 1e3, p.senderChunks);
}

template <typename F>
std::vector<double> each(const std::vector<Load>& loads, F f) {
  std::vector<double> v;
  for (const Load& l : loads) v.push_back(f(l));
  return v;
}

template <typename F>
std::vector<double> eachPair(const Duel& d, F f) {
  std::vector<double> v;
  for (size_t i = 0; i < d.oursLoads.size(); ++i) v.push_back(f(d.oursLoads[i], d.theirLoads[i]));
  return v;
}

// The pairs' ratios and the phases of one command.
void printDuel(const Duel& d) {
  const std::vector<double> ratio =
      eachPair(d, [](const Load& a, const Load& b) { return a.seconds / b.seconds; });
  const long faster = std::count_if(ratio.begin(), ratio.end(), [](double r) { return r < 1; });
  std::printf(
      "  %s, %s / %s per pair (%zu pairs): median %.4f, quartiles %.4f-%.4f, "
      "extremes %.4f-%.4f; ours faster in %ld\n",
      d.ours->command, d.ours->sender, d.theirs->sender, ratio.size(), Median(ratio),
      Quantile(ratio, 0.25), Quantile(ratio, 0.75), Quantile(ratio, 0), Quantile(ratio, 1), faster);
  std::printf("    %-18s %12s %12s   %s\n", "phase, ms (median)", "kestrelink", d.theirs->sender,
              "ours - theirs per pair: median (quartiles)");
  for (int i = 0; i < kPhaseCount; ++i) {
    const auto of = [i](const Load& l) { return phase(l.phases, i) * 1e3; };
    const std::vector<double> diff =
        eachPair(d, [&](const Load& a, const Load& b) { return of(a) - of(b); });
    std::printf("    %-18s %12.1f %12.1f   %8.1f (%.1f to %.1f)\n", kPhaseNames[i],
                Median(each(d.oursLoads, of)), Median(each(d.theirLoads, of)), Median(diff),
                Quantile(diff, 0.25), Quantile(diff, 0.75));
  }
  const auto turns = [](const Load& l) { return double(l.phases.turns); };
  const auto perTurn = [](const Load& l) {
    return l.phases.turns ? l.phases.senderTurns / l.phases.turns * 1e6 : 0.0;
  };
  std::printf("    %-18s %12.0f %12.0f\n", "sender turns, n", Median(each(d.oursLoads, turns)),
              Median(each(d.theirLoads, turns)));
  std::printf("    %-18s %12.0f %12.0f\n", "per turn, us", Median(each(d.oursLoads, perTurn)),
              Median(each(d.theirLoads, perTurn)));
}

void printSize(long kb, size_t bytes, int runs, const std::vector<Duel>& duels) {
  std::printf("%ld KiB (%zu bytes) into U-Boot in QEMU, median of %d run(s)\n", kb, bytes, runs);
  std::printf("  %-6s %-18s %9s %9s %14s\n", "U-Boot", "sender", "s", "KB/s", "sender CPU s");
  for (const Duel& d : duels) {
    for (const bool ours : {true, false}) {
      const Pairing& p = ours ? *d.ours : *d.theirs;
      const std::vector<Load>& loads = ours ? d.oursLoads : d.theirLoads;
      const double s = Median(each(loads, [](const Load& l) { return l.seconds; }));
      const double cpu = Median(each(loads, [](const Load& l) { return l.cpu; }));
      std::printf("  %-6s %-18s %9.3f %9.1f %14.3f\n", p.command, p.sender, s,
                  double(bytes) / 1024 / s, cpu);
    }
  }
  for (const Duel& d : duels) printDuel(d);
  for (const Duel& d : duels) {
    const std::string what =
        std::string("U-Boot ") + d.ours->command + " " + std::to_string(kb) + " KiB";
    const auto time = [](const Load& l) { return l.seconds; };
    const auto cpu = [](const Load& l) { return l.cpu; };
    kestrel::bench::reportRow((what + ", time").c_str(), Median(each(d.oursLoads, time)),
                              d.theirs->sender, Median(each(d.theirLoads, time)), "s", false);
    kestrel::bench::reportRow((what + ", sender CPU").c_str(), Median(each(d.oursLoads, cpu)),
                              d.theirs->sender, Median(each(d.theirLoads, cpu)), "s", false);
  }
  std::fflush(stdout);
}

// Every run's pairs for one file; false (said) when a load failed.
bool runSize(UbootConsole& uboot, const TempDir& dir, const std::string& contents, int runs,
             bool each, const std::vector<std::string>& env, std::vector<Duel>& duels) {
  for (int r = 0; r < runs; ++r) {
    for (Duel& d : duels) {
      // Ours first in even runs, lrzsz's first in odd ones.
      for (int k = 0; k < 2; ++k) {
        const bool oursNow = (k == 0) == (r % 2 == 0);
        const Pairing& p = oursNow ? *d.ours : *d.theirs;
        const Load l = load(uboot, p, dir, contents, env);
        if (!l.ok) return false;
        (oursNow ? d.oursLoads : d.theirLoads).push_back(l);
        if (each) printLoad(p.sender, r, l);
      }
    }
    if (each) std::fflush(stdout);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  std::vector<long> sizes{300, 3072};
  std::string only;
  bool each = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--each")) each = true;
    else if (i + 1 >= argc) break;
    else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--kb")) sizes = sizeList(argv[++i]);
    else if (!std::strcmp(argv[i], "--only")) only = argv[++i];
  }
  for (const char* program : {"sb", "sx"}) {
    if (!UbootConsole::available() || !kestrel::test::programInPath(program)) {
      std::printf("bench_uboot_loady: skipped: %s, or lrzsz's %s is missing\n",
                  UbootConsole::kMissing, program);
      return 0;
    }
  }
  TempDir dir;
  const std::vector<std::string> env{"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("config"),
                                     "XDG_STATE_HOME=" + dir.file("state")};
  const std::vector<Pairing> pairings{
      {"loady",
       "kestrelink ymodem",
       true,
       {KESTREL_CLI_PATH, "send", "--port", "LINE", "--protocol", "ymodem", "--type", "binary",
        "--quiet", "image.bin"}},
      {"loady", "sb -k", false, {"sb", "-k", "-q", "image.bin"}},
      {"loadx",
       "kestrelink xmodem",
       true,
       {KESTREL_CLI_PATH, "send", "--port", "LINE", "--protocol", "xmodem", "--type", "binary",
        "--quiet", "image.bin"}},
      {"loadx", "sx -k", false, {"sx", "-k", "-q", "image.bin"}},
  };
  const Clock::time_point bootStart = Clock::now();
  UbootConsole uboot(dir.path());
  if (!uboot.prompt()) {
    std::fprintf(stderr, "U-Boot did not come to its prompt:\n%s\n", uboot.seen().c_str());
    return 1;
  }
  std::printf("QEMU with U-Boot at its prompt in %.2f s (once for all runs)\n",
              std::chrono::duration<double>(Clock::now() - bootStart).count());
  for (const long kb : sizes) {
    const std::string contents = kestrel::test::randomBytes(size_t(kb) * 1024 + 77, 7);
    kestrel::test::writeFile(dir.file("image.bin"), contents);
    std::vector<Duel> duels;
    for (size_t i = 0; i + 1 < pairings.size(); i += 2)
      if (only.empty() || only == pairings[i].command)
        duels.push_back({&pairings[i], &pairings[i + 1], {}, {}});
    if (!runSize(uboot, dir, contents, runs, each, env, duels)) return 1;
    printSize(kb, contents.size(), runs, duels);
  }
  return 0;
}
