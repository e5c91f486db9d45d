// A real bootloader as the receiver: U-Boot in QEMU (-M virt), its console on a
// pseudo-terminal. Each size of random file goes four ways, one after the other in the
// same run:
//
//   loady (YMODEM)  from kestrelink-cli send --protocol ymodem, and from lrzsz's sb -k
//   loadx (XMODEM)  from kestrelink-cli send --protocol xmodem, and from lrzsz's sx -k
//
//   bench_uboot_loady [--runs N] [--kb K[,K...]]     (default: 1 run; 300 and 3072 KiB)
//
// Every sender is a program of its own on the same plumbing: a fresh pseudo-terminal
// relayed to U-Boot's console (the console's own end cannot be handed to a program that
// expects a blocking line). Its time runs from its start to its exit, its CPU time (user
// and system) is what wait4 gives for it; U-Boot's crc32 of the memory checks every load.
// Per pairing: the median time, the throughput and the median sender CPU time. Skips
// (exit 0, saying why) where QEMU, U-Boot or lrzsz is missing.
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
using kestrel::test::Child;
using kestrel::test::LinkSimulator;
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

struct Load {
  bool ok = false;
  double seconds = 0, cpu = 0;
};

// One load of image.bin (in dir) by the pairing's sender; false (said) when it failed.
Load load(UbootConsole& uboot, const Pairing& p, const TempDir& dir, const std::string& contents,
          const std::vector<std::string>& env) {
  Load result;
  uboot.type(std::string(p.command) + " " + UbootConsole::kLoadAddress + "\r");
  if (!uboot.readUntil("## Ready for binary", 10000)) {
    std::fprintf(stderr, "U-Boot did not start %s:\n%s\n", p.command, uboot.seen().c_str());
    return result;
  }
  int status = -1;
  const std::string errPath = dir.file("sender.err");
  std::remove(errPath.c_str());
  {
    LinkSimulator link(uboot.port(), {}, {});
    if (!link.ok()) return result;
    std::vector<std::string> argv = p.argv;
    for (std::string& a : argv)
      if (a == "LINE") a = link.nearPath();
    const double cpuBefore = ChildrenCpuSeconds();
    const Clock::time_point begin = Clock::now();
    // lrzsz's senders take the line as standard input and output; ours opens it itself.
    Child sender(argv, dir.path(), errPath, env, p.ours ? "" : link.nearPath());
    status = sender.wait(kSenderLimitMs);
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    result.cpu = ChildrenCpuSeconds() - cpuBefore;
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

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  std::vector<long> sizes{300, 3072};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--kb")) sizes = sizeList(argv[i + 1]);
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
  UbootConsole uboot(dir.path());
  if (!uboot.prompt()) {
    std::fprintf(stderr, "U-Boot did not come to its prompt:\n%s\n", uboot.seen().c_str());
    return 1;
  }
  for (const long kb : sizes) {
    const std::string contents = kestrel::test::randomBytes(size_t(kb) * 1024 + 77, 7);
    kestrel::test::writeFile(dir.file("image.bin"), contents);
    std::vector<std::vector<double>> seconds(pairings.size()), cpu(pairings.size());
    for (int r = 0; r < runs; ++r) {
      for (size_t i = 0; i < pairings.size(); ++i) {
        const Load l = load(uboot, pairings[i], dir, contents, env);
        if (!l.ok) return 1;
        seconds[i].push_back(l.seconds);
        cpu[i].push_back(l.cpu);
      }
    }
    std::printf("%ld KiB (%zu bytes) into U-Boot in QEMU, median of %d run(s)\n", kb,
                contents.size(), runs);
    std::printf("  %-6s %-18s %9s %9s %14s\n", "U-Boot", "sender", "s", "KB/s", "sender CPU s");
    for (size_t i = 0; i < pairings.size(); ++i) {
      const double s = Median(seconds[i]);
      std::printf("  %-6s %-18s %9.2f %9.1f %14.3f\n", pairings[i].command, pairings[i].sender, s,
                  double(contents.size()) / 1024 / s, Median(cpu[i]));
    }
    // Ours beside lrzsz's, pairing by pairing (ours first in each pair).
    for (size_t i = 0; i + 1 < pairings.size(); i += 2) {
      const std::string what =
          std::string("U-Boot ") + pairings[i].command + " " + std::to_string(kb) + " KiB";
      kestrel::bench::reportRow((what + ", time").c_str(), Median(seconds[i]),
                                pairings[i + 1].sender, Median(seconds[i + 1]), "s", false);
      kestrel::bench::reportRow((what + ", sender CPU").c_str(), Median(cpu[i]),
                                pairings[i + 1].sender, Median(cpu[i + 1]), "s", false);
    }
    std::fflush(stdout);
  }
  return 0;
}
