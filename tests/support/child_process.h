// Child: a program run by a test in a folder of its own, with standard error (and
// standard output, unless the child's I/O is a device) going to files. Destroying a
// Child that still runs kills and reaps it. One thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

// A child process in `cwd` with stdin from /dev/null, stdout and stderr to files.
class Child {
 public:
  // ioDevice: a path opened as stdin and stdout instead; ioFd: a descriptor of ours used
  // so (the master side of a pseudo-terminal, which has no path to open again).
  Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& errPath,
        const std::vector<std::string>& env = {}, const std::string& ioDevice = "", int ioFd = -1) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    int in = ioFd >= 0 ? ioFd : ::open(ioDevice.empty() ? "/dev/null" : ioDevice.c_str(), O_RDWR);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int out = ioDevice.empty() && ioFd < 0
                  ? ::open((errPath + ".out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)
                  : in;
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setpgid(0, 0);
    // A test started in the background by a shell inherits SIGINT and SIGQUIT ignored,
    // and programs that honour an ignored SIGINT (lrzsz) would then never see a test's
    // Ctrl-C: the child starts as a program started by hand does.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    for (auto& e : env) {
      // "NAME=" removes NAME from the environment.
      if (e.back() == '=') ::unsetenv(e.substr(0, e.size() - 1).c_str());
      else ::putenv(const_cast<char*>(e.c_str()));
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Exit status, 128 + signal, or -1 when still running after timeoutMs. Returns as
  // the child exits (a benchmark takes that moment as the end of the child's time);
  // without a process descriptor (a kernel before 5.3) it looks every 20 ms.
  int wait(int timeoutMs) {
    const int fd = status_ < 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (status_ < 0) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      const auto rest = end - std::chrono::steady_clock::now();
      if (rest <= std::chrono::steady_clock::duration::zero()) break;
      const long left = std::chrono::ceil<std::chrono::milliseconds>(rest).count();
      if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(20, left + 1)));
      }
    }
    if (fd >= 0) ::close(fd);
    return status_;
  }
  void signal(int signo) { ::kill(pid_, signo); }
  pid_t pid() const { return pid_; }
  // Waits (up to 5 s) until the child runs `program` (until its exec, a forked child
  // carries its parent's name); true when it does.
  bool waitForExec(const std::string& program) {
    const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    for (int i = 0; i < 1000; ++i) {
      char name[64] = {};
      int fd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n = fd >= 0 ? ::read(fd, name, sizeof name - 1) : -1;
      if (fd >= 0) ::close(fd);
      if (n > 0 && std::string(name, size_t(n)) == program + "\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace kestrel::test
