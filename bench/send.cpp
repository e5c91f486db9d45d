// Sending speed: kestrelink-cli send against lrzsz's sz, both to lrzsz's rz over
// pseudo-terminals joined by the link relay of the tests.
//
//   bench_send [--runs N] [--size MB] [--files N] [--slow-kb K] [--cli PROGRAM]
//              [--sz PROGRAM] [--parts LIST]
//
// --cli: the kestrelink-cli to run as the sender (default: the one built with this
// benchmark), e.g. an older build to compare with, or a script that runs it under
// strace or perf. --sz: the same for lrzsz's sender (default: sz on the PATH).
// --parts: which of big, big-stdio, small, small-stdio and slow run (default all, comma
// separated); bench/sender_counts.sh runs one at a time.
//
//  1. One random file (default 20 MB), N runs (default 5) each of Kestrelink -> rz and
//     sz -> rz: median wall time, throughput, the ratio, and the CPU time of the sender
//     and of the receiver (medians).
//  2. A batch of small files (default 1000), 3 runs each (fewer when --runs says so).
//     The big file and the batch once more from `kestrelink-cli send --port -`, as a
//     terminal program runs it (standard input and output on the line).
//  3. A link limited to 11520 bytes/s (115200 baud, 8N1): payload bytes per second over
//     the line's capacity, for both senders (default 256 KB).
//
// Every received file is compared with its original; a mismatch aborts the benchmark.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/termios_port.h"
#include "report.h"
#include "support/link_simulator.h"

namespace {

using kestrel::TermiosPort;
using kestrel::test::LinkDirection;
using kestrel::test::LinkSimulator;
namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
};

// Starts argv with the terminal at `tty` as standard input and output, in `dir`.
Child spawn(const std::vector<std::string>& argv, const std::string& tty, const std::string& dir,
            const std::string& home) {
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    setsid();
    int fd = open(tty.c_str(), O_RDWR);
    if (fd < 0) _exit(127);
    dup2(fd, 0);
    dup2(fd, 1);
    int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return c;
}

struct Ended {
  int status = -1;
  double cpuSeconds = 0;
};

// Waits for the child; with graceMs >= 0, kills it when it has not ended by then.
Ended reap(Child c, int graceMs = -1) {
  Ended e;
  int status = 0;
  struct rusage ru {};
  if (graceMs >= 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (wait4(c.pid, &status, WNOHANG, &ru) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(c.pid, SIGKILL);
        break;
      }
      usleep(10000);
    }
  }
  if (wait4(c.pid, &status, 0, &ru) == c.pid || graceMs >= 0) {
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                   ru.ru_stime.tv_usec / 1e6;
  }
  return e;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Run {
  double seconds = 0;
  double senderCpu = 0;
  double receiverCpu = 0;
};

enum class Sender { Kestrelink, KestrelinkStdio, Sz };

// The kestrelink-cli that sends (--cli), and lrzsz's sender (--sz).
std::string gCli = KESTREL_CLI_PATH;
std::string gSz = "sz";

// One transfer of `files` (names inside srcDir) to rz in a fresh folder.
Run transfer(Sender who, const std::string& srcDir, const std::vector<std::string>& files,
             const std::string& work, LinkDirection toFar, LinkDirection toNear) {
  std::string farPath;
  auto farPort = TermiosPort::openPty(farPath);
  if (!farPort) {
    std::fprintf(stderr, "bench_send: cannot make a pseudo-terminal\n");
    std::exit(1);
  }
  LinkSimulator link(*farPort, toFar, toNear);
  const std::string dst = work + "/dst";
  fs::remove_all(dst);
  fs::create_directories(dst);

  std::vector<std::string> senderArgv;
  if (who == Sender::Kestrelink) {
    senderArgv = {gCli, "send", "--port", link.nearPath(), "--type", "binary"};
  } else if (who == Sender::KestrelinkStdio) {
    senderArgv = {gCli, "send", "--port", "-", "--type", "binary"};
  } else {
    senderArgv = {gSz, "-b", "-q"};
  }
  for (const auto& f : files) senderArgv.push_back(f);

  auto start = std::chrono::steady_clock::now();
  Child rz = spawn({"rz", "-b", "-q"}, farPath, dst, work);
  Child sender = spawn(senderArgv, link.nearPath(), srcDir, work);
  Ended s = reap(sender);
  // The time is the sender's: when it exits, the session is over (ZFIN answered). rz then
  // waits for the sender's "OO"; sz flushes its output queue on exit, which on a
  // pseudo-terminal throws that "OO" away and leaves rz waiting for 30 seconds, so rz
  // gets a short grace and is then stopped. The files are complete by then.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Ended r = reap(rz, 2000);
  link.Stop();

  if (s.status != 0) {
    std::fprintf(stderr, "bench_send: transfer failed (sender %d, rz %d)\n", s.status, r.status);
    std::exit(1);
  }
  for (const auto& f : files) {
    if (readAll(srcDir + "/" + f) != readAll(dst + "/" + f)) {
      std::fprintf(stderr, "bench_send: %s arrived damaged\n", f.c_str());
      std::exit(1);
    }
  }
  return {seconds, s.cpuSeconds, r.cpuSeconds};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary {
  double seconds, senderCpu, receiverCpu;
};

Summary runMany(int runs, Sender who, const std::string& src, const std::vector<std::string>& files,
                const std::string& work, LinkDirection toFar = {}, LinkDirection toNear = {}) {
  std::vector<double> t, sc, rc;
  for (int i = 0; i < runs; ++i) {
    Run r = transfer(who, src, files, work, toFar, toNear);
    t.push_back(r.seconds);
    sc.push_back(r.senderCpu);
    rc.push_back(r.receiverCpu);
  }
  return {median(t), median(sc), median(rc)};
}

void writeRandom(const std::string& path, size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  std::ofstream(path, std::ios::binary) << s;
}

void printPair(const char* what, const Summary& k, const Summary& z, double bytes) {
  std::printf("%s\n", what);
  std::printf("  %-12s %9s %10s %12s %12s\n", "sender", "median s", "MB/s", "sender CPU", "rz CPU");
  std::printf("  %-12s %9.3f %10.2f %11.3fs %11.3fs\n", "kestrelink", k.seconds,
              bytes / k.seconds / 1e6, k.senderCpu, k.receiverCpu);
  std::printf("  %-12s %9.3f %10.2f %11.3fs %11.3fs\n", "sz", z.seconds, bytes / z.seconds / 1e6,
              z.senderCpu, z.receiverCpu);
  std::printf("  time ratio kestrelink/sz: %.3f   sender CPU ratio: %.3f\n", k.seconds / z.seconds,
              z.senderCpu > 0 ? k.senderCpu / z.senderCpu : 0.0);
  std::string measure = std::string("send to rz: ") + what;
  kestrel::bench::reportRow((measure + ", time").c_str(), k.seconds, "sz", z.seconds, "s", false);
  kestrel::bench::reportRow((measure + ", sender CPU").c_str(), k.senderCpu, "sz", z.senderCpu, "s",
                            false);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  long sizeMb = 20;
  int smallFiles = 1000;
  long slowKb = 256;
  std::string parts = "big,big-stdio,small,small-stdio,slow";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--cli" || a == "--sz" || a == "--parts") {
      (a == "--cli" ? gCli : a == "--sz" ? gSz : parts) = argv[i + 1];
      continue;
    }
    long v = std::atol(argv[i + 1]);
    if (a == "--runs") runs = int(std::max(1L, v));
    else if (a == "--size") sizeMb = std::max(1L, v);
    else if (a == "--files") smallFiles = int(std::max(1L, v));
    else if (a == "--slow-kb") slowKb = std::max(1L, v);
  }

  char pattern[] = "/tmp/kestrel-bench-send-XXXXXX";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrel-bench-send-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()) && !mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string work = buf.data();
  const std::string partList = "," + parts + ",";
  const auto wanted = [&partList](const char* part) {
    return partList.find("," + std::string(part) + ",") != std::string::npos;
  };
  const std::string src = work + "/src";
  fs::create_directories(src);
  fs::create_directories(work + "/config");

  // 1. One big file.
  char title[128];
  if (wanted("big") || wanted("big-stdio")) {
    const double bigBytes = double(sizeMb) * 1024 * 1024;
    writeRandom(src + "/big.bin", size_t(bigBytes), 1);
    Summary k{};
    if (wanted("big")) k = runMany(runs, Sender::Kestrelink, src, {"big.bin"}, work);
    Summary z = runMany(runs, Sender::Sz, src, {"big.bin"}, work);
    if (wanted("big")) {
      std::snprintf(title, sizeof title, "%ld MB random file over a pty, %d runs each", sizeMb,
                    runs);
      printPair(title, k, z, bigBytes);
    }
    if (wanted("big-stdio")) {
      Summary kd = runMany(runs, Sender::KestrelinkStdio, src, {"big.bin"}, work);
      std::snprintf(title, sizeof title, "%ld MB random file from --port -, %d runs each", sizeMb,
                    runs);
      printPair(title, kd, z, bigBytes);
    }
    fs::remove(src + "/big.bin");
  }

  // 2. Many small files.
  if (wanted("small") || wanted("small-stdio")) {
    std::vector<std::string> names;
    std::mt19937 gen(2);
    double smallBytes = 0;
    for (int i = 0; i < smallFiles; ++i) {
      std::string name = "s" + std::to_string(i) + ".bin";
      size_t n = 100 + gen() % 4000;
      writeRandom(src + "/" + name, n, 100 + i);
      smallBytes += double(n);
      names.push_back(name);
    }
    const int smallRuns = std::min(runs, 3);
    Summary ks{};
    if (wanted("small")) ks = runMany(smallRuns, Sender::Kestrelink, src, names, work);
    Summary zs = runMany(smallRuns, Sender::Sz, src, names, work);
    if (wanted("small")) {
      std::snprintf(title, sizeof title, "batch of %d small files (%.0f KB), %d runs each",
                    smallFiles, smallBytes / 1024, smallRuns);
      printPair(title, ks, zs, smallBytes);
    }
    if (wanted("small-stdio")) {
      Summary ksd = runMany(smallRuns, Sender::KestrelinkStdio, src, names, work);
      std::snprintf(title, sizeof title, "batch of %d small files from --port -, %d runs each",
                    smallFiles, smallRuns);
      printPair(title, ksd, zs, smallBytes);
    }
    for (const auto& n : names) fs::remove(src + "/" + n);
  }
  if (!wanted("slow")) {
    fs::remove_all(work);
    return 0;
  }

  // 3. A 115200-baud line.
  const uint32_t lineRate = 11520;
  const double slowBytes = double(slowKb) * 1024;
  writeRandom(src + "/slow.bin", size_t(slowBytes), 3);
  LinkDirection line{.bytesPerSecond = lineRate};
  Summary kl = runMany(1, Sender::Kestrelink, src, {"slow.bin"}, work, line, line);
  Summary zl = runMany(1, Sender::Sz, src, {"slow.bin"}, work, line, line);
  std::printf("%ld KB over a link limited to %u bytes/s (115200 baud)\n", slowKb, lineRate);
  std::printf("  kestrelink: %.1f s, %.0f payload bytes/s, efficiency %.1f %%\n", kl.seconds,
              slowBytes / kl.seconds, 100.0 * slowBytes / kl.seconds / lineRate);
  std::printf("  sz:         %.1f s, %.0f payload bytes/s, efficiency %.1f %%\n", zl.seconds,
              slowBytes / zl.seconds, 100.0 * slowBytes / zl.seconds / lineRate);

  kestrel::bench::reportRow("send to rz at 115200 baud: payload / line capacity",
                            100.0 * slowBytes / kl.seconds / lineRate, "sz",
                            100.0 * slowBytes / zl.seconds / lineRate, "%", true);

  fs::remove_all(work);
  return 0;
}
