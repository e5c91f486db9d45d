// Receive speed: lrzsz's sz sends to `kestrelink-cli receive --port -` and, in the same
// run and on the same files, to lrzsz's rz. Both receivers get the same plumbing: the
// receiver on one pseudo-terminal, sz on another, and this program copying bytes
// between the two master sides. Runs alternate between the receivers.
//
//   bench_receive [--runs N] [--megabytes M] [--small-files K] [--cli PATH]
//                 [--stores-nothing]
//
// --stores-nothing: the receiver given with --cli keeps no file (bench_receive_floor),
// so its files are not compared.
//
// Per receiver it prints the median time until sz has finished (the sender ends once
// the receiver has stored every file and answered ZFIN), the median time until the
// receiver itself has exited, and the median CPU time (user + system) of each side,
// taken from wait4, with how often the receiver slept (voluntary context switches: a
// figure that depends less on the machine's load than the times do). Then the ratio
// Kestrelink / rz of the medians.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double cpu(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void writeFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

bool sameFile(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

void removeTree(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

// A pseudo-terminal in raw mode: the master kept here, the slave's path for a child.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      std::perror("posix_openpt");
      std::exit(1);
    }
    slave = ::ptsname(master);
    // Held open for the whole run, so that the master never sees a hang-up while a
    // child starts or after it ends.
    hold = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(hold, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(hold, TCSANOW, &t);
  }
  ~Pty() {
    if (hold >= 0) ::close(hold);
    if (master >= 0) ::close(master);
  }
  int hold = -1;
};

// Copies bytes both ways between two masters until stopped.
class Relay {
 public:
  Relay(int a, int b) : a_(a), b_(b), thread_([this] { loop(); }) {}
  ~Relay() {
    stop_ = true;
    thread_.join();
  }
  size_t fromB() const { return fromB_; }

 private:
  static void copy(int from, int to, std::atomic<size_t>& counter) {
    char buf[65536];
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) return;
    counter += size_t(n);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, size_t(n - done));
      if (w < 0) {
        if (errno != EINTR) return;
        continue;
      }
      done += w;
    }
  }
  void loop() {
    std::atomic<size_t> fromA{0};
    while (!stop_) {
      pollfd p[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN) copy(a_, b_, fromA);
      if (p[1].revents & POLLIN) copy(b_, a_, fromB_);
    }
  }
  int a_, b_;
  std::atomic<size_t> fromB_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& tty,
            const std::vector<std::string>& env, const std::string& errPath) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  if (::chdir(cwd.c_str()) != 0) _exit(126);
  int fd = ::open(tty.c_str(), O_RDWR);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 0);
  ::dup2(fd, 1);
  ::dup2(err, 2);
  for (auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  _exit(127);
}

struct RunResult {
  bool ok = false;
  double senderDone = 0, receiverDone = 0, senderCpu = 0, receiverCpu = 0;
  double receiverSwitches = 0;  // voluntary context switches: how often it slept
};

// Waits for a child with a deadline; kills it when the deadline passes (unless told not
// to).
bool reap(pid_t pid, Clock::time_point deadline, rusage& usage, int& status, bool kill = true) {
  for (;;) {
    pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) return true;
    if (Clock::now() > deadline) {
      if (!kill) return false;
      ::kill(-pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// One transfer of `files` (names in outDir) to a receiver started by `receiverArgv`
// in inDir.
RunResult runOnce(const std::vector<std::string>& receiverArgv,
                  const std::vector<std::string>& files, const std::string& outDir,
                  const std::string& inDir, const std::vector<std::string>& env,
                  const std::string& work) {
  Pty receiverLine, senderLine;
  auto relay = std::make_unique<Relay>(receiverLine.master, senderLine.master);
  std::vector<std::string> szArgv{"sz"};
  szArgv.insert(szArgv.end(), files.begin(), files.end());

  auto start = Clock::now();
  pid_t sz = spawn(szArgv, outDir, senderLine.slave, {}, work + "/sz.err");
  // The receiver starts once sz's ZRQINIT is on the line, as when a user starts the
  // sender first (sz clears its input before it sends ZRQINIT).
  while (relay->fromB() < 24 && Clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  pid_t receiver = spawn(receiverArgv, inDir, receiverLine.slave, env, work + "/receiver.err");

  RunResult result;
  rusage su{}, ru{};
  int sst = 0, rst = 0;
  auto deadline = start + std::chrono::seconds(120);
  bool szOk = reap(sz, deadline, su, sst);
  result.senderDone = seconds(Clock::now() - start);
  // A receiver still waiting for the sender's "OO" two seconds later (sz flushes it off
  // the line as it leaves) is told that the line has gone: the hang-up of a closed
  // pseudo-terminal.
  bool rOk = reap(receiver, Clock::now() + std::chrono::seconds(2), ru, rst, false);
  bool hungUp = !rOk;
  if (hungUp) {
    relay.reset();
    ::close(receiverLine.hold);
    ::close(receiverLine.master);
    receiverLine.hold = receiverLine.master = -1;
    rOk = reap(receiver, deadline, ru, rst);
  }
  result.receiverDone = seconds(Clock::now() - start);
  result.senderCpu = cpu(su);
  result.receiverCpu = cpu(ru);
  result.receiverSwitches = double(ru.ru_nvcsw);
  // After the hang-up a receiver may call the end an error (rz does); the files decide.
  result.ok = szOk && rOk && WIFEXITED(sst) && WEXITSTATUS(sst) == 0 &&
              (hungUp || (WIFEXITED(rst) && WEXITSTATUS(rst) == 0));
  if (!result.ok)
    std::fprintf(stderr, "  transfer failed (sz status %d, receiver status %d); see %s/*.err\n",
                 sst, rst, work.c_str());
  return result;
}

struct Series {
  std::vector<double> senderDone, receiverDone, senderCpu, receiverCpu, receiverSwitches;
  void add(const RunResult& r) {
    receiverSwitches.push_back(r.receiverSwitches);
    senderDone.push_back(r.senderDone);
    receiverDone.push_back(r.receiverDone);
    senderCpu.push_back(r.senderCpu);
    receiverCpu.push_back(r.receiverCpu);
  }
};

void report(const char* title, const Series& k, const Series& r) {
  std::printf("\n%s\n", title);
  std::printf("  %-12s %12s %14s %14s %12s %16s\n", "receiver", "sz done (s)", "receiver (s)",
              "receiver CPU", "sz CPU", "receiver sleeps");
  std::printf("  %-12s %12.3f %14.3f %14.3f %12.3f %16.0f\n", "kestrelink", median(k.senderDone),
              median(k.receiverDone), median(k.receiverCpu), median(k.senderCpu),
              median(k.receiverSwitches));
  std::printf("  %-12s %12.3f %14.3f %14.3f %12.3f %16.0f\n", "rz", median(r.senderDone),
              median(r.receiverDone), median(r.receiverCpu), median(r.senderCpu),
              median(r.receiverSwitches));
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("  ratio kestrelink/rz: time %.3f, receiver CPU %.3f  (medians of %zu runs)\n",
              ratio(median(k.senderDone), median(r.senderDone)),
              ratio(median(k.receiverCpu), median(r.receiverCpu)), k.senderDone.size());
  std::string measure = std::string("receive from sz: ") + title;
  kestrel::bench::reportRow((measure + ", time").c_str(), median(k.senderDone), "rz",
                            median(r.senderDone), "s", false);
  kestrel::bench::reportRow((measure + ", receiver CPU").c_str(), median(k.receiverCpu), "rz",
                            median(r.receiverCpu), "s", false);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int megabytes = 20;
  int smallFiles = 1000;
  std::string cliPath;
  bool storesNothing = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--megabytes" && i + 1 < argc) megabytes = std::atoi(argv[++i]);
    else if (a == "--small-files" && i + 1 < argc) smallFiles = std::atoi(argv[++i]);
    else if (a == "--cli" && i + 1 < argc) cliPath = argv[++i];
    else if (a == "--stores-nothing") storesNothing = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--megabytes M] [--small-files K] [--cli PATH] "
                   "[--stores-nothing]\n",
                   argv[0]);
      return 2;
    }
  }
  if (cliPath.empty()) {
    // In the same build folder: <build>/bench/bench_receive -> <build>/src/cli/kestrelink-cli
    std::string self = argv[0];
    size_t slash = self.rfind('/');
    std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
    cliPath = folder + "/../src/cli/kestrelink-cli";
  }
  if (char* absolute = ::realpath(cliPath.c_str(), nullptr)) {
    cliPath = absolute;  // the receivers run in their own folders
    std::free(absolute);
  }
  if (::access(cliPath.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "kestrelink-cli not found at %s (use --cli)\n", cliPath.c_str());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_receive.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string work = buf.data();
  std::string out = work + "/out";
  ::mkdir(out.c_str(), 0755);
  std::vector<std::string> env{"XDG_CONFIG_HOME=" + work + "/config",
                               "XDG_STATE_HOME=" + work + "/state"};

  auto runSeries = [&](const char* title, const std::vector<std::string>& files) {
    Series k, r;
    bool allOk = true;
    for (int run = 0; run < runs; ++run) {
      for (int side = 0; side < 2; ++side) {
        std::string in = work + "/in";
        removeTree(in);
        ::mkdir(in.c_str(), 0755);
        std::vector<std::string> receiver =
            side == 0 ? std::vector<std::string>{cliPath, "receive", "--port", "-", "--dir", "."}
                      : std::vector<std::string>{"rz", "-b", "-y"};
        RunResult result = runOnce(receiver, files, out, in, env, work);
        for (auto& f : files)
          if (!(side == 0 && storesNothing) && !sameFile(out + "/" + f, in + "/" + f)) {
            std::fprintf(stderr, "  %s: %s differs\n", side == 0 ? "kestrelink" : "rz", f.c_str());
            result.ok = false;
            break;
          }
        allOk = allOk && result.ok;
        (side == 0 ? k : r).add(result);
        std::fprintf(stderr,
                     "  run %d %-10s sz done %.3f s, receiver %.3f s, receiver CPU %.3f s\n",
                     run + 1, side == 0 ? "kestrelink" : "rz", result.senderDone,
                     result.receiverDone, result.receiverCpu);
      }
    }
    report(title, k, r);
    return allOk;
  };

  bool ok = true;
  {
    std::mt19937_64 gen(20);
    std::string data(size_t(megabytes) * 1024 * 1024, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      uint64_t v = gen();
      std::memcpy(&data[i], &v, 8);
    }
    writeFile(out + "/random.bin", data);
    char title[96];
    std::snprintf(title, sizeof title, "One %d MB random file", megabytes);
    ok = runSeries(title, {"random.bin"}) && ok;
    ::unlink((out + "/random.bin").c_str());
  }
  if (smallFiles > 0) {
    std::vector<std::string> names;
    std::mt19937 gen(21);
    for (int i = 0; i < smallFiles; ++i) {
      std::string name = "small" + std::to_string(i);
      std::string data(100 + gen() % 4000, '\0');
      for (auto& c : data) c = char(gen());
      writeFile(out + "/" + name, data);
      names.push_back(name);
    }
    char title[96];
    std::snprintf(title, sizeof title, "A batch of %d small files (100..4100 bytes)", smallFiles);
    ok = runSeries(title, names) && ok;
  }
  removeTree(work);
  return ok ? 0 : 1;
}
