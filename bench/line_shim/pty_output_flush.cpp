// Preloaded (LD_PRELOAD) into every program of a benchmark that runs on a pseudo-terminal,
// so that the line flushes as a serial line does.
//
// A program that ends a transfer often drains its output and then flushes the line as it
// gives the terminal back (tcdrain, then tcflush(TCIOFLUSH)): lrzsz's rx does, right after
// the ACK of the EOT. On a serial line tcdrain waits until the UART has sent every byte,
// and the flush then finds none of them left. A pseudo-terminal has no transmitter:
// tcdrain returns at once, and an output flush throws away whatever the far side has not
// read yet, the last ACK with it. The sender then waits for an answer that a real line
// would have carried (sx gives up after ten EOTs and ten seconds each).
//
// Here a pseudo-terminal is the line it stands for, one that has sent everything written
// to it the moment it was written: an output flush has nothing left to discard, and only
// the input part of a flush is done. Everything else goes to the C library unchanged.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace {

// Unix 98 pseudo-terminals: masters through /dev/ptmx (major 5, minor 2), slaves on
// majors 136 to 143.
bool isPseudoTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned major = ::major(st.st_rdev);
  return (major >= 136 && major <= 143) || (major == 5 && ::minor(st.st_rdev) == 2);
}

}  // namespace

extern "C" int tcflush(int fd, int queue) {
  using Flush = int (*)(int, int);
  static const Flush next = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "tcflush"));
  if (isPseudoTerminal(fd)) {
    if (queue == TCOFLUSH) return 0;
    if (queue == TCIOFLUSH) queue = TCIFLUSH;
  }
  return next(fd, queue);
}
