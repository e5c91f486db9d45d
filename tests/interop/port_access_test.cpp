// When the port says no, and when it goes away: device lock files (and many programs
// taking a stale one at once), devices held with flock, devices that are no terminals, a user
// without the rights to a device, a device held by another program, the far end of a line closed
// during a transfer, and a line at 921600 baud. The devices are pseudo-terminals whose master side
// this test holds.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/port_words.h"
#include "engine/engine.h"
#include "platform/device_lock.h"
#include "platform/file_system.h"
#include "platform/termios_port.h"
#include "port_setup/port_setup.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::Child;
using test::Pty;
using test::readFile;
using test::RecordingFrontEnd;
using test::TempDir;
using test::writeFile;

// A PortSetup with its own option store and lock folder.
struct Rig {
  TempDir dir;
  FileSystem fs{dir.path()};
  Engine engine{fs};
  RecordingFrontEnd front;
  std::unique_ptr<PortSetup> setup;
  std::string lockDir = dir.file("lock");
  Rig() {
    ::mkdir(lockDir.c_str(), 0755);
    engine.session().setFrontEnd(&front);
    reset();
  }
  void reset() {
    setup.reset();
    setup = std::make_unique<PortSetup>(engine, dir.file("config/kestrelink.toml"));
    setup->setLockDirectory(lockDir);
  }
  bool start(const std::string& device) {
    setup->setPortOverride(device);
    return setup->initSerialPort();
  }
  std::string lockPath(const std::string& device) const {
    return lockDir + "/" + DeviceLock::LockName(device);
  }
};

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Whether this process has device open (by its descriptors' links).
bool weHaveOpen(const std::string& device) {
  char real[PATH_MAX];
  if (!::realpath(device.c_str(), real)) return false;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[PATH_MAX];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, size_t(n)) == real) return true;
  }
  return false;
}

// A "sleep 60" that runs as sleep, to hold a device's lock.
struct Sleeper : Child {
  explicit Sleeper(const TempDir& dir) : Child({"sleep", "60"}, dir.path(), dir.file("sleep.err")) {
    waitForExec("sleep");
  }
};

std::string lockText(int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

TEST(DeviceLockName, FollowsTheUucpConvention) {
  EXPECT_EQ(DeviceLock::LockName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(DeviceLock::LockName("/dev/pts/7"), "LCK..pts_7");
  // A symbolic link (as /dev/serial/by-id/...) gives the lock of the device it names.
  TempDir dir;
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  ASSERT_EQ(::symlink(pty.slave().c_str(), dir.file("by-id").c_str()), 0);
  EXPECT_EQ(DeviceLock::LockName(dir.file("by-id")), DeviceLock::LockName(pty.slave()));
}

TEST(DeviceAccess, LockFileIsTakenWhileTheDeviceIsUsedAndRemovedAfter) {
  Rig r;
  Pty pty;
  ASSERT_TRUE(r.start(pty.slave())) << cli::OpenFailureText(r.setup->openFailure());
  const std::string lock = r.lockPath(pty.slave());
  EXPECT_EQ(readFile(lock), lockText(::getpid()));  // ten ASCII digits and a newline
  EXPECT_TRUE(r.setup->lockWarning().empty());
  r.reset();
  EXPECT_FALSE(exists(lock));
  EXPECT_FALSE(weHaveOpen(pty.slave()));
}

TEST(DeviceAccess, DeviceLockedByAnotherProgramIsRefusedNamingItAndNeverOpened) {
  Rig r;
  Pty pty;
  Sleeper holder(r.dir);
  const std::string lock = r.lockPath(pty.slave());
  writeFile(lock, lockText(holder.pid()));
  EXPECT_FALSE(r.start(pty.slave()));
  const std::string sleeper = "sleep (pid " + std::to_string(holder.pid()) + ")";
  EXPECT_EQ(r.setup->openFailure().reason, OpenFailureReason::InUse);
  EXPECT_EQ(r.setup->openFailure().heldBy, HeldBy::LockFile);
  EXPECT_EQ(r.setup->openFailure().holder, sleeper);
  EXPECT_EQ(r.setup->openFailure().lockFile, lock);
  EXPECT_FALSE(weHaveOpen(pty.slave()));
  EXPECT_EQ(readFile(lock), lockText(holder.pid()));  // the holder's lock stays
  // Programs of the old kind write the process id as four binary bytes.
  const int pid = holder.pid();
  writeFile(lock, std::string(reinterpret_cast<const char*>(&pid), 4));
  EXPECT_FALSE(r.start(pty.slave()));
  EXPECT_EQ(r.setup->openFailure().holder, sleeper);
}

TEST(DeviceAccess, StaleLockOfAGoneProcessIsTakenOver) {
  Rig r;
  Pty pty;
  Child gone({"true"}, r.dir.path(), r.dir.file("true.err"));
  ASSERT_EQ(gone.wait(10000), 0);
  const std::string lock = r.lockPath(pty.slave());
  for (const std::string& stale : {lockText(gone.pid()), std::string("garbage\n"), std::string()}) {
    writeFile(lock, stale);
    ASSERT_TRUE(r.start(pty.slave())) << cli::OpenFailureText(r.setup->openFailure());
    EXPECT_EQ(readFile(lock), lockText(::getpid()));
    r.reset();
    EXPECT_FALSE(exists(lock));
  }
}

// Programs started at the same moment against one stale lock: of each round's
// contenders exactly one gets the lock, and the lock names it.
TEST(DeviceAccess, ContendersForAStaleLockNeverBothWin) {
  TempDir dir;
  Pty pty;
  Child gone({"true"}, dir.path(), dir.file("true.err"));
  ASSERT_EQ(gone.wait(10000), 0);
  const std::string lockDir = dir.file("lock");
  ASSERT_EQ(::mkdir(lockDir.c_str(), 0755), 0);
  const std::string lock = lockDir + "/" + DeviceLock::LockName(pty.slave());
  constexpr int kRounds = 200;
  constexpr int kContenders = 16;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeFile(lock, round % 3 == 2 ? std::string("garbage\n") : lockText(gone.pid()));
    int start[2], results[2], finish[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(finish), 0);
    std::vector<pid_t> contenders;
    for (int i = 0; i < kContenders; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Everybody starts when the start pipe closes and keeps what it got until the
        // finish pipe closes, so no loser can come late to a free name.
        char byte;
        ::close(start[1]);
        ::close(finish[1]);
        (void)!::read(start[0], &byte, 1);
        DeviceLock mine(lockDir);
        const DeviceLock::Result got = mine.acquire(pty.slave());
        byte = got == DeviceLock::Result::Taken ? 'T' : got == DeviceLock::Result::Busy ? 'B' : 'N';
        (void)!::write(results[1], &byte, 1);
        (void)!::read(finish[0], &byte, 1);
        mine.release();
        _exit(0);
      }
      contenders.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    ::close(results[1]);
    ::close(finish[0]);
    std::string got;
    char byte;
    while (got.size() < size_t(kContenders) && ::read(results[0], &byte, 1) == 1) got += byte;
    ::close(results[0]);
    EXPECT_EQ(std::count(got.begin(), got.end(), 'T'), 1) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), 'B'), kContenders - 1) << got;
    const std::string holder = readFile(lock);
    EXPECT_TRUE(std::any_of(contenders.begin(), contenders.end(), [&](pid_t p) {
      return holder == lockText(p);
    })) << holder;
    ::close(finish[1]);
    for (pid_t pid : contenders) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_FALSE(exists(lock));  // the winner took its lock away again
  }
  // No temporary lock was left behind either.
  EXPECT_TRUE(std::filesystem::is_empty(lockDir));
}

// A process that opens a device and holds it with flock (as some terminal programs do
// instead of a lock file), named "lineholder", until it is destroyed.
class FlockHolder {
 public:
  explicit FlockHolder(const std::string& device) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(stop_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop_[1]);
      ::prctl(PR_SET_NAME, "lineholder");
      const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char byte;
      (void)!::read(stop_[0], &byte, 1);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(stop_[0]);
    char ok = 'n';
    holding_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~FlockHolder() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::close(stop_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
  bool holding_ = false;
};

// Whether some open of device other than ours could take its flock now.
bool flockFree(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(DeviceAccess, DeviceHeldWithFlockIsRefusedNamingTheHolder) {
  Rig r;
  Pty pty;
  {
    FlockHolder holder(pty.slave());
    ASSERT_TRUE(holder.holding());
    const std::string who = "lineholder (pid " + std::to_string(holder.pid()) + ")";
    EXPECT_EQ(FindFlockHolder(pty.slave()), holder.pid());
    const DeviceState state = CheckDeviceUse(pty.slave(), r.lockDir);
    EXPECT_EQ(state.use, DeviceUse::InUse);
    EXPECT_EQ(state.holder, who);
    EXPECT_FALSE(r.start(pty.slave()));
    EXPECT_EQ(r.setup->openFailure().reason, OpenFailureReason::InUse);
    EXPECT_EQ(r.setup->openFailure().heldBy, HeldBy::Flock);
    EXPECT_EQ(r.setup->openFailure().holder, who);
    EXPECT_EQ(r.setup->portHandle, nullptr);
    EXPECT_FALSE(weHaveOpen(pty.slave()));
    EXPECT_FALSE(exists(r.lockPath(pty.slave())));  // our lock file went again
  }
  // Once the holder is gone the device is ours, and we hold its flock while it is open.
  r.reset();
  ASSERT_TRUE(r.start(pty.slave())) << cli::OpenFailureText(r.setup->openFailure());
  EXPECT_FALSE(flockFree(pty.slave()));
  r.reset();
  EXPECT_TRUE(flockFree(pty.slave()));
}

TEST(DeviceAccess, LockFolderThatCannotBeWrittenIsAWarningNotARefusal) {
  Rig r;
  Pty pty;
  r.setup->setLockDirectory(r.dir.file("no-such-folder"));
  ASSERT_TRUE(r.start(pty.slave())) << cli::OpenFailureText(r.setup->openFailure());
  EXPECT_EQ(r.setup->lockWarning().device, pty.slave());
  EXPECT_EQ(r.setup->lockWarning().place, r.dir.file("no-such-folder"));
  EXPECT_EQ(r.setup->lockWarning().errorNumber, ENOENT);
}

TEST(DeviceAccess, PathsThatAreNoTerminalAreRefusedWithAClearMessage) {
  Rig r;
  writeFile(r.dir.file("plain"), "not a line");
  ::mkdir(r.dir.file("folder").c_str(), 0755);
  const struct {
    std::string device;
    OpenFailureReason expected;
  } cases[] = {
      {"/dev/null", OpenFailureReason::NotTerminal},
      {r.dir.file("plain"), OpenFailureReason::RegularFile},
      {r.dir.file("folder"), OpenFailureReason::Folder},
  };
  for (const auto& c : cases) {
    r.reset();
    EXPECT_FALSE(r.start(c.device)) << c.device;
    EXPECT_EQ(r.setup->openFailure().reason, c.expected) << c.device;
    EXPECT_EQ(r.setup->openFailure().device, c.device);
    EXPECT_EQ(r.setup->portHandle, nullptr);
    EXPECT_FALSE(exists(r.lockPath(c.device))) << c.device;
  }
  EXPECT_EQ(readFile(r.dir.file("plain")), "not a line");  // nothing written to it
}

TEST(DeviceAccess, ChooserReasonsForDevicesThatCannotBeUsed) {
  TempDir dir;
  Pty pty;
  EXPECT_EQ(CheckDeviceUse(pty.slave(), dir.path()).use, DeviceUse::Usable);
  Sleeper holder(dir);
  writeFile(dir.path() + "/" + DeviceLock::LockName(pty.slave()), lockText(holder.pid()));
  const DeviceState state = CheckDeviceUse(pty.slave(), dir.path());
  EXPECT_EQ(state.use, DeviceUse::InUse);
  EXPECT_EQ(state.holder, "sleep (pid " + std::to_string(holder.pid()) + ")");
}

// kestrelink-cli runs, with its settings and log in the test's folder.
struct CliRun {
  TempDir dir;
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("config"),
                                  "XDG_STATE_HOME=" + dir.file("state"),
                                  "KESTRELINK_PORT=", "KESTRELINK_ROOT="};
  CliRun() {
    ::mkdir(dir.file("in").c_str(), 0755);
    ::mkdir(dir.file("peer").c_str(), 0755);
  }
};

bool runsAsRoot() { return ::geteuid() == 0; }

// The group advice comes only where the group is what keeps the user out: a device of
// group dialout. A device (or file) of another group gets the plain reason.
TEST(DeviceAccess, OnlyADialoutDeviceThatRefusesTheUserBringsTheGroupAdvice) {
  if (!runsAsRoot()) GTEST_SKIP() << "needs root to run the open as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
  const group* dialout = ::getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no dialout group here";
  const gid_t dialoutGid = dialout->gr_gid;
  struct Case {
    gid_t group;
    bool advice;
  } cases[] = {{dialoutGid, true}, {0, false}};
  for (const Case& c : cases) {
    CliRun run;
    Pty pty;
    ASSERT_EQ(::chown(pty.slave().c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(pty.slave().c_str(), 0660), 0);  // root and the group only
    ::chmod(run.dir.path().c_str(), 0777);
    Child cli({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", KESTREL_CLI_PATH,
               "receive", "--port", pty.slave(), "--dir", "/tmp"},
              run.dir.path(), run.dir.file("cli.err"), run.env);
    EXPECT_EQ(cli.wait(30000), 3);
    const std::string err = readFile(run.dir.file("cli.err"));
    // One line, the reason in it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("cannot open " + pty.slave() + ": Permission denied"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("\\x0a"), std::string::npos) << err;
    EXPECT_EQ(err.find("\"dialout\"") != std::string::npos, c.advice) << err;
    EXPECT_EQ(err.find("sudo adduser nobody dialout") != std::string::npos, c.advice) << err;
  }
}

TEST(DeviceAccess, SecondProgramOnALockedDeviceIsRefusedAndTheLockGoesWithTheFirst) {
  CliRun run;
  Pty pty;
  Child first({KESTREL_CLI_PATH, "receive", "--port", pty.slave(), "--dir", "in"}, run.dir.path(),
              run.dir.file("first.err"), run.env);
  const std::string lock = DeviceLock::DefaultDirectory() + "/" + DeviceLock::LockName(pty.slave());
  // The first one has the device once its lock names it (it waits for a sender then).
  for (int i = 0; i < 1000 && readFile(lock) != lockText(first.pid()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(readFile(lock), lockText(first.pid())) << readFile(run.dir.file("first.err"));

  Child second({KESTREL_CLI_PATH, "receive", "--port", pty.slave(), "--dir", "in"}, run.dir.path(),
               run.dir.file("second.err"), run.env);
  EXPECT_EQ(second.wait(30000), 3);
  const std::string err = readFile(run.dir.file("second.err"));
  EXPECT_NE(err.find("cannot open " + pty.slave() + ": it is in use by kestrelink-cli (pid " +
                     std::to_string(first.pid()) + ")"),
            std::string::npos)
      << err;

  first.signal(SIGINT);
  EXPECT_EQ(first.wait(30000), 130);
  EXPECT_FALSE(exists(lock));
}

TEST(DeviceAccess, FarEndClosedDuringATransferEndsItWithThePortWasLost) {
  CliRun run;
  Pty pty;
  writeFile(run.dir.file("big.bin"), test::randomBytes(32u << 20, 19));
  Child sender({KESTREL_CLI_PATH, "send", "--port", pty.slave(), "big.bin"}, run.dir.path(),
               run.dir.file("cli.err"), run.env);
  Child rz({"rz", "-b", "-y"}, run.dir.file("peer"), run.dir.file("rz.err"), {}, "", pty.fd());
  // Once data flows, the far end goes away for good: rz ends and the master closes
  // (as when a USB adapter is pulled out, nothing is left on the other side).
  struct stat info {};
  for (int i = 0;
       i < 3000 && !(::stat(run.dir.file("peer/big.bin").c_str(), &info) == 0 && info.st_size > 0);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(info.st_size, 0) << readFile(run.dir.file("rz.err"));
  rz.signal(SIGKILL);
  rz.wait(10000);
  pty.close();
  EXPECT_EQ(sender.wait(60000), 1);
  const std::string err = readFile(run.dir.file("cli.err"));
  EXPECT_NE(err.find(pty.slave() + ": the port was lost"), std::string::npos) << err;
  EXPECT_LT(info.st_size, 32 << 20);
}

TEST(DeviceAccess, TransferAt921600BaudOverAPseudoTerminal) {
  // The device takes the rate: it is offered and set.
  {
    Rig r;
    Pty pty;
    r.setup->setOverrides([](TransferOptions& o) { o.line.speed = 921600; });
    ASSERT_TRUE(r.start(pty.slave())) << cli::OpenFailureText(r.setup->openFailure());
    EXPECT_EQ(r.engine.options().line.speed, 921600u);
    CommProperties props;
    ASSERT_TRUE(r.setup->portProperties(props));
    EXPECT_EQ(props.higherRates,
              std::vector<uint32_t>(std::begin(kHigherBaudRates), std::end(kHigherBaudRates)));
    LineSettings now;
    ASSERT_TRUE(r.setup->portHandle->getState(now));
    EXPECT_EQ(now.speed, 921600u);  // asking for the rates left the line's speed alone
  }
  CliRun run;
  Pty pty;
  const std::string data = test::randomBytes(300000, 921);
  writeFile(run.dir.file("peer/fast.bin"), data);
  Child receiver(
      {KESTREL_CLI_PATH, "receive", "--port", pty.slave(), "--baud", "921600", "--dir", "in"},
      run.dir.path(), run.dir.file("cli.err"), run.env);
  Child sz({"sz", "-b", "fast.bin"}, run.dir.file("peer"), run.dir.file("sz.err"), {}, "",
           pty.fd());
  EXPECT_EQ(receiver.wait(60000), 0) << readFile(run.dir.file("cli.err"));
  EXPECT_EQ(sz.wait(30000), 0) << readFile(run.dir.file("sz.err"));
  EXPECT_EQ(readFile(run.dir.file("in/fast.bin")), data);
}

}  // namespace
}  // namespace kestrel
