// Transfers over a line with latency: 115,200 baud (11,520 bytes/s) with the bytes held
// back 4 ms and 16 ms each way, as a USB serial adapter's latency timer holds them (16
// ms is the common default). Every turn of the protocol (ZFILE -> ZRPOS, ZEOF ->
// ZRINIT, ZFIN) costs a round trip there, so a batch of small files shows what the
// turns cost and one large file shows whether the stream keeps the line busy.
//
//   bench_latency_link [--files N] [--file-bytes B] [--large-kb K] [--latency MS]...
//                      [--pairing k-k|k-rz|sz-k|sz-rz] [--cli PATH]
//
// Defaults: 1000 files of 1024 random bytes each, one random file of 2048 KB, latencies
// 4 and 16 ms, every pairing: kestrelink -> kestrelink, kestrelink -> rz,
// sz -> kestrelink, sz -> rz. Both sides are programs (kestrelink-cli on the named
// device, as a user runs it), joined by the tests' link relay. The time is the
// sender's, from the start until it exits (the session is over: ZFIN answered). Every
// received file is compared with its original; a run that fails or damages a file
// reports -1. Slow by design (the line carries 11.5 KB/s: the whole run takes about
// 40 minutes); run it on a quiet machine.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/termios_port.h"
#include "report.h"
#include "support/child_process.h"
#include "support/link_simulator.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLineRate = 11520;
constexpr int kSenderLimitMs = 3600 * 1000;

struct Pairing {
  const char* name;   // as --pairing takes it
  const char* label;  // in the table
  bool kestrelSends, kestrelReceives;
};

const Pairing kPairings[] = {
    {"sz-rz", "sz -> rz", false, false},
    {"k-k", "kestrelink -> kestrelink", true, true},
    {"k-rz", "kestrelink -> rz", true, false},
    {"sz-k", "sz -> kestrelink", false, true},
};

struct Setup {
  std::string cli;
  std::string work;  // config and state of the Kestrelink sides, logs
  std::string src;   // the files
  std::vector<std::string> env;
};

// One transfer of `files` (names in setup.src) over the line; seconds until the sender
// exited, or -1 when the transfer failed or a file arrived damaged.
double transfer(const Setup& setup, const Pairing& p, const std::vector<std::string>& files,
                std::chrono::milliseconds latency) {
  const std::string dst = setup.work + "/dst";
  fs::remove_all(dst);
  fs::create_directories(dst);
  std::string farPath;
  auto far = TermiosPort::openPty(farPath);
  if (!far) {
    std::fprintf(stderr, "bench_latency_link: cannot make a pseudo-terminal\n");
    return -1;
  }
  const LinkDirection line{.bytesPerSecond = kLineRate, .latency = latency};
  LinkSimulator link(*far, line, line);
  const std::string baud = "115200";

  std::vector<std::string> receiverArgv =
      p.kestrelReceives
          ? std::vector<std::string>{setup.cli, "receive", "--port", farPath, "--baud",
                                     baud,      "--dir",   dst,      "-q"}
          : std::vector<std::string>{"rz", "-b"};
  std::vector<std::string> senderArgv =
      p.kestrelSends
          ? std::vector<std::string>{setup.cli, "send",   "--port", link.nearPath(), "--baud", baud,
                                     "--type",  "binary", "-q"}
          : std::vector<std::string>{"sz", "-b"};
  senderArgv.insert(senderArgv.end(), files.begin(), files.end());

  const auto start = std::chrono::steady_clock::now();
  Child receiver(receiverArgv, dst, setup.work + "/receiver.err", setup.env,
                 p.kestrelReceives ? "" : farPath);
  Child sender(senderArgv, setup.src, setup.work + "/sender.err", setup.env,
               p.kestrelSends ? "" : link.nearPath());
  const int sent = sender.wait(kSenderLimitMs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // rz waits for the sender's "OO", which sz may flush off the line as it leaves: the
  // files are complete by then, so a receiver still waiting gets a short grace.
  const int received = receiver.wait(5000);
  link.Stop();
  bool ok = sent == 0 && (received == 0 || received == -1);
  if (!ok)
    std::fprintf(stderr, "  %s: sender ended %d, receiver %d (see %s/*.err)\n", p.label, sent,
                 received, setup.work.c_str());
  for (const auto& f : files) {
    if (!ok) break;
    if (readFile(setup.src + "/" + f) != readFile(dst + "/" + f)) {
      std::fprintf(stderr, "  %s: %s arrived damaged or not at all\n", p.label, f.c_str());
      ok = false;
    }
  }
  return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int fileCount = 1000;
  size_t fileBytes = 1024;
  size_t largeKb = 2048;
  std::vector<int> latencies;
  std::string only, cli = KESTREL_CLI_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--files") fileCount = std::atoi(v);
    else if (a == "--file-bytes") fileBytes = size_t(std::atol(v));
    else if (a == "--large-kb") largeKb = size_t(std::atol(v));
    else if (a == "--latency") latencies.push_back(std::atoi(v));
    else if (a == "--pairing") only = v;
    else if (a == "--cli") cli = v;
    else {
      std::fprintf(stderr, "bench_latency_link: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (latencies.empty()) latencies = {4, 16};
  if (::access(cli.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "kestrelink-cli not found at %s (use --cli)\n", cli.c_str());
    return 2;
  }

  TempDir work;
  Setup setup{cli,
              work.path(),
              work.file("src"),
              {"HOME=" + work.path(), "XDG_CONFIG_HOME=" + work.file("config"),
               "XDG_STATE_HOME=" + work.file("state")}};
  fs::create_directories(setup.src);
  std::vector<std::string> small;
  for (int i = 0; i < fileCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "small%04d.bin", i);
    small.push_back(name);
    writeFile(setup.src + "/" + name, randomBytes(fileBytes, unsigned(1000 + i)));
  }
  writeFile(setup.src + "/large.bin", randomBytes(largeKb * 1024, 7));

  struct Workload {
    std::string title;
    std::vector<std::string> files;
    double bytes;
  };
  const Workload workloads[] = {
      {std::to_string(fileCount) + " files of " + std::to_string(fileBytes) + " bytes", small,
       double(fileCount) * double(fileBytes)},
      {"one file of " + std::to_string(largeKb) + " KB", {"large.bin"}, double(largeKb) * 1024},
  };

  bool allOk = true;
  for (int ms : latencies) {
    for (const Workload& w : workloads) {
      std::printf("%s, 115200 baud, %d ms each way\n", w.title.c_str(), ms);
      std::printf("  | %-26s | %10s | %14s | %10s |\n", "pairing", "time", "payload/line",
                  "/ sz->rz");
      std::fflush(stdout);
      double peer = -1;
      for (const Pairing& p : kPairings) {
        if (!only.empty() && only != p.name) continue;
        const double s = transfer(setup, p, w.files, std::chrono::milliseconds(ms));
        allOk = allOk && s > 0;
        if (!p.kestrelSends && !p.kestrelReceives) peer = s;
        const double efficiency = s > 0 ? 100.0 * w.bytes / s / kLineRate : 0;
        std::printf("  | %-26s | %8.2f s | %12.1f %% | %10s |\n", p.label, s, efficiency,
                    s > 0 && peer > 0 ? std::to_string(s / peer).substr(0, 5).c_str() : "-");
        std::fflush(stdout);
        if (p.kestrelSends || p.kestrelReceives) {
          const std::string measure = "latency " + std::to_string(ms) + " ms each way, " + w.title +
                                      ": " + p.label + " (s)";
          bench::reportRow(measure.c_str(), s, peer > 0 ? "sz->rz" : "-", peer > 0 ? peer : 0, "s",
                           false);
        }
      }
    }
  }
  return allOk ? 0 : 1;
}
