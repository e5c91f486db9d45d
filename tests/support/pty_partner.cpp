/*
 * Starts a partner program on the slave side of a new pseudo-terminal, with stderr going to a
 * per-run log file, and keeps the master side as port_. All the preparation that allocates
 * (finding the program, merging the environment, building argv and envp) happens before fork,
 * because the child may only make async-signal-safe calls. The child becomes a session leader so
 * that pid_ is also its process group id, which kill() and signal() target. reap() records the
 * exit status once, wait() polls it, and kill() sends SIGKILL and then blocks in reap().
 */
#include "support/pty_partner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kestrel::test {

namespace {

// Makes log names unique when one process starts the same program more than once, e.g.
// rz-1234-0.log and then rz-1234-1.log.
std::atomic<int> logCounter{0};

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program's path: as given when it names a path, else the first executable match
// along PATH. Done before fork, where searching may allocate.
std::string resolveProgram(const std::string& name, const std::string& pathVar) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  std::stringstream dirs(pathVar);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty element of PATH stands for the current folder, so "/usr/bin::/bin" tries ./name
    // second.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The test's environment with the extra entries added or replacing same-named ones.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool overridden = false;
    // Matches on the part before '=', so an extra "PATH=/opt/bin" replaces the inherited PATH;
    // extra entries are appended in their given order.
    for (const auto& x : extra) overridden = overridden || nameOf(x) == nameOf(entry);
    if (!overridden) merged.push_back(entry);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

std::string valueIn(const std::vector<std::string>& env, const std::string& name) {
  for (const auto& entry : env)
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  return "";
}

// Writes a fixed message in the child, where only async-signal-safe calls are allowed.
void childFail(const char* what) {
  // Taken before any write, because a failed write could change errno.
  const char* reason = strerror(errno);  // a table lookup in glibc
  (void)!write(2, "pty_partner: ", 13);
  (void)!write(2, what, strlen(what));
  (void)!write(2, ": ", 2);
  (void)!write(2, reason, strlen(reason));
  (void)!write(2, "\n", 1);
  _exit(127);
}

int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // Signal deaths get the shell's convention, e.g. SIGKILL (9) gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return PtyPartner::kStillRunning;
}

}  // namespace

bool programInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  return !resolveProgram(name, path ? path : "").empty();
}

PtyPartner::PtyPartner(const std::vector<std::string>& argv, const std::string& workDir,
                       const std::vector<std::string>& env) {
  if (argv.empty()) {
    error_ = "no program given";
    return;
  }
  std::vector<std::string> environment = mergedEnvironment(env);
  // PATH is read from the merged environment, so an extra PATH entry decides both where the
  // program is found and what the child sees.
  std::string program = resolveProgram(argv[0], valueIn(environment, "PATH"));
  if (program.empty()) {
    error_ = "program not found: " + argv[0];
    return;
  }

  port_ = TermiosPort::openPty(slavePath_);
  if (!port_) {
    error_ = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
    return;
  }
  logPath_ = workDir + "/" + baseName(argv[0]) + "-" + std::to_string(getpid()) + "-" +
             std::to_string(logCounter++) + ".log";
  int logFd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    error_ = "cannot create " + logPath_ + ": " + strerror(errno);
    return;
  }

  // Everything the child needs is built here: after fork only async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* slave = slavePath_.c_str();
  const char* dir = workDir.c_str();
  const char* path = program.c_str();

  pid_t pid = fork();
  if (pid < 0) {
    error_ = std::string("fork failed: ") + strerror(errno);
    ::close(logFd);
    return;
  }
  if (pid == 0) {
    // Redirects stderr first so that every later childFail message lands in the log; if this fails
    // the child exits silently with 127.
    if (dup2(logFd, 2) < 0) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    // fork inherits the signal mask, and exec keeps signals that were set to ignore, so both are
    // reset to avoid handing the partner a blocked or ignored SIGPIPE, SIGTERM and so on.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD}) sigaction(s, &dfl, nullptr);
    // After setsid the child's process group id equals its pid, which is why kill(-pid_) reaches
    // the partner and its descendants.
    if (setsid() < 0) childFail("setsid");
    // Opened by a session leader without a controlling terminal: it becomes ours.
    int fd = ::open(slave, O_RDWR);
    if (fd < 0) childFail("open slave");
    if (ioctl(fd, TIOCSCTTY, 0) < 0) childFail("TIOCSCTTY");
    if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0) childFail("dup2");
    if (chdir(dir) < 0) childFail("chdir");
    // Closes every descriptor from 3 upwards, including logFd (already copied to 2) and the slave
    // fd (already copied to 0 and 1).
    syscall(SYS_close_range, 3u, ~0u, 0u);
    execve(path, args.data(), envp.data());
    childFail("execve");
  }
  ::close(logFd);
  pid_ = pid;
}

PtyPartner::~PtyPartner() {
  if (started() && !reaped_) kill();
}

int PtyPartner::reap(bool block) {
  if (!started()) return kStillRunning;
  if (reaped_) return status_;
  int raw = 0;
  pid_t r;
  do {
    // Retries only on EINTR; with WNOHANG, a result of 0 means the child is still running and
    // leaves reaped_ false.
    r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    reaped_ = true;
    status_ = statusOf(raw);
  }
  return reaped_ ? status_ : kStillRunning;
}

int PtyPartner::wait(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = reap(false);
    if (status != kStillRunning || !started()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return kStillRunning;
    // Polls every 5 ms until the deadline; a timeout of 0 or less still checks once.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int PtyPartner::kill() {
  if (!started()) return kStillRunning;
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case it left its group
  }
  return reap(true);
}

void PtyPartner::signal(int signo) {
  if (started() && !reaped_) ::kill(-pid_, signo);
}

std::string PtyPartner::log() const {
  if (logPath_.empty()) return "";
  // Reads the whole file as it is now, and a file that cannot be opened gives an empty string.
  std::ifstream in(logPath_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kestrel::test
