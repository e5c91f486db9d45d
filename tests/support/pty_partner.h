// PtyPartner: a partner program (sz, rz, sb, rb, kestrelink-cli, ...) running on the far
// end of a fresh pseudo-terminal, the in-process end given to the engine as a SerialPort.
//
//   PtyPartner rz({"rz", "-b"}, workDir);      // starts rz at once, in workDir
//   ASSERT_TRUE(rz.started()) << rz.error();
//   Engine engine(fs);
//   engine.line().attachPort(&rz.port());
//   engine.line().Start();
//   ... run the engine side ...
//   int status = rz.wait(30000);               // exit status, or kStillRunning
//   EXPECT_EQ(status, 0) << rz.log();
//
// The child:
//  - is its own session leader (setsid) with the pseudo-terminal's slave as its
//    controlling terminal, and has the slave as standard input and output, so programs
//    that set up "their" terminal (lrzsz puts it into raw mode) do so on our line;
//  - has standard error appended to a log file in workDir (log() returns its text, for
//    failure messages), runs with workDir as its current folder, and inherits no other
//    descriptor of the test process;
//  - is found through PATH (or taken as given when argv[0] contains a '/'); extra
//    environment entries ("NAME=value") override or add to the test's environment,
//    e.g. to give kestrelink-cli its own XDG_CONFIG_HOME.
//
// The line is the one TermiosPort::openPty makes: raw from the start (nothing of the line
// discipline touches the bytes even before the partner sets its own mode), and the port
// keeps the slave open itself, so it never sees a hang-up while the partner starts or
// after it exits (bytes the partner wrote just before exiting stay readable).
//
// Ownership and order: PtyPartner owns the port. Whatever reads from the port (a
// LineChannel's reader thread) must be stopped before the PtyPartner goes away: declare
// the PtyPartner before the Engine that uses it, so the Engine is destroyed first. The
// destructor kills a partner that is still running (its whole process group) and reaps it.
//
// Threads: create, wait, kill and destroy from one thread (the test's). port() is used
// as any SerialPort (reads by the reader thread, writes by the transfer thread).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/termios_port.h"

namespace kestrel::test {

// Whether name is found along PATH (as PtyPartner looks for it).
bool programInPath(const std::string& name);

// Skips the running test, saying why, when lrzsz (sz, rz, sb, rb) is not installed.
#define KESTREL_SKIP_WITHOUT_LRZSZ()                                                            \
  do {                                                                                          \
    if (!::kestrel::test::programInPath("sz") || !::kestrel::test::programInPath("rz"))         \
      GTEST_SKIP()                                                                              \
          << "lrzsz is not installed (no sz or rz on PATH); tools/setup-debian.sh installs it"; \
  } while (0)

class PtyPartner {
 public:
  // wait() result while the partner has not exited before the deadline.
  static constexpr int kStillRunning = -1;

  // Starts argv[0] with its arguments on a new pseudo-terminal, in workDir (which must
  // exist). env: extra "NAME=value" entries. On failure started() is false and error()
  // says why; the other operations are then harmless no-ops.
  PtyPartner(const std::vector<std::string>& argv, const std::string& workDir,
             const std::vector<std::string>& env = {});
  ~PtyPartner();
  PtyPartner(const PtyPartner&) = delete;
  PtyPartner& operator=(const PtyPartner&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  // The engine's end of the line (the pseudo-terminal's master side). Only when
  // started(); it stays usable after the partner has exited.
  TermiosPort& port() { return *port_; }
  // The slave's path ("/dev/pts/N").
  const std::string& slavePath() const { return slavePath_; }
  pid_t pid() const { return pid_; }

  // Waits up to timeoutMs for the partner to exit. Returns its exit code (0..255), or
  // 128 + the signal number when a signal ended it, or kStillRunning. Once the partner
  // has been reaped, later calls return the same status at once.
  int wait(int timeoutMs);
  // Ends the partner (SIGKILL to its process group) and reaps it. Returns its status as
  // wait() does. Harmless when it has already exited.
  int kill();
  // Sends a signal to the partner's process group (for example SIGTERM or SIGINT). May be
  // called from another thread than the one that waits for the partner (a transfer's
  // progress callback on the engine's thread): nothing is sent once it has been reaped.
  void signal(int signo);

  // Everything the partner wrote to standard error so far.
  std::string log() const;
  const std::string& logPath() const { return logPath_; }

 private:
  int reap(bool block);

  std::unique_ptr<TermiosPort> port_;
  std::string slavePath_;
  std::string logPath_;
  std::string error_;
  pid_t pid_ = -1;
  std::atomic<bool> reaped_{false};  // written by reap(), read by signal() on any thread
  int status_ = kStillRunning;
};

}  // namespace kestrel::test
