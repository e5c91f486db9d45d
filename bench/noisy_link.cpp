// Transfers over the same simulated noisy line (one flipped bit in 10^4 and one lost byte
// in 10^5, each way, fixed seeds), Kestrelink and lrzsz in every pairing:
//   sz -> rz, sz -> Kestrelink, Kestrelink -> rz, Kestrelink -> Kestrelink.
// Prints how long each took and whether the file arrived intact.
//   bench_noisy_link [KB, default 256]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "platform/termios_port.h"
#include "report.h"
#include "support/link_simulator.h"
#include "support/local_engine.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

LinkDirection noisy(uint64_t seed) { return {.bitErrorRate = 1e-4, .dropRate = 1e-5, .seed = seed}; }

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs argv in dir with the terminal at `tty` as its line; returns the pid.
pid_t spawnOn(const std::vector<std::string>& argv, const std::string& tty, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(tty.c_str(), O_RDWR);
    int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(fd, 0);
    dup2(fd, 1);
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
  uint64_t flipped = 0, dropped = 0;
};

void print(const char* pairing, const Result& r) {
  std::printf("  %-26s %9.1f s   %-8s  (%llu bits flipped, %llu bytes lost)\n", pairing, r.seconds,
              r.intact ? "intact" : "NOT DONE", (unsigned long long)r.flipped, (unsigned long long)r.dropped);
}

}  // namespace

int main(int argc, char** argv) {
  size_t kb = argc > 1 ? size_t(std::atoi(argv[1])) : 256;
  std::mt19937 gen(7);
  std::string data(kb * 1024, '\0');
  for (auto& c : data) c = char(gen());
  const int limit = 900;

  auto run = [&](bool kestrelSends, bool kestrelReceives) {
    TempDir src, dst, state;
    writeFile(src.file("noisy.bin"), data);
    Result r;
    // The far end of the link is always a pseudo-terminal master; the receiver sits there.
    std::string receiverTty;
    auto far = TermiosPort::openPty(receiverTty);
    LinkSimulator link(*far, noisy(1), noisy(2));
    auto t0 = std::chrono::steady_clock::now();
    std::thread receiving;
    pid_t rzPid = -1;
    std::unique_ptr<TermiosPort> receiverPort;
    std::unique_ptr<LocalEngine> receiver;
    if (kestrelReceives) {
      receiverPort = TermiosPort::open(receiverTty);
      receiver = std::make_unique<LocalEngine>(dst.path(), *receiverPort);
      receiving = std::thread([&] { receiver->receive(state.file("rzlog.txt")); });
    } else {
      rzPid = spawnOn({"rz", "-b"}, receiverTty, dst.path());
    }
    if (kestrelSends) {
      auto port = TermiosPort::open(link.nearPath());
      LocalEngine sender(src.path(), *port);
      sender.queue("noisy.bin");
      sender.send();
    } else {
      pid_t szPid = spawnOn({"sz", "-b", "noisy.bin"}, link.nearPath(), src.path());
      waitFor(szPid, limit);
    }
    if (receiving.joinable()) receiving.join();
    if (rzPid > 0) waitFor(rzPid, 40);
    r.seconds = secondsSince(t0);
    link.Stop();
    r.intact = readFile(dst.file("noisy.bin")) == data;
    for (const LinkCounters* c : {&link.toFarCounters(), &link.toNearCounters()}) {
      r.flipped += c->bitsFlipped.load();
      r.dropped += c->bytesDropped.load();
    }
    return r;
  };

  std::printf("%zu KB over a link flipping 1 bit in 10^4 and losing 1 byte in 10^5, each way\n", kb);
  Result szRz = run(false, false);
  print("sz -> rz", szRz);
  Result szK = run(false, true);
  print("sz -> kestrelink", szK);
  Result kRz = run(true, false);
  print("kestrelink -> rz", kRz);
  Result kK = run(true, true);
  print("kestrelink -> kestrelink", kK);
  using kestrel::bench::reportRow;
  reportRow("noisy link: receive from sz (s until done)", szK.intact ? szK.seconds : -1, "rz",
            szRz.intact ? szRz.seconds : -1, "s", false);
  reportRow("noisy link: send to rz (s until done)", kRz.intact ? kRz.seconds : -1, "sz",
            szRz.intact ? szRz.seconds : -1, "s", false);
  reportRow("noisy link: kestrelink to kestrelink (s until done)", kK.intact ? kK.seconds : -1, "sz->rz",
            szRz.intact ? szRz.seconds : -1, "s", false);
  return 0;
}
