/*
 * Sets, tests and reads an arbitrary serial line speed through the Linux termios2 calls (TCGETS2
 * and TCSETS2 with BOTHER), where the speed is a plain number in c_ospeed and c_ispeed rather than
 * a standard speed constant; when the headers lack that interface, each function returns false.
 */
#include "platform/custom_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kestrel {

#if defined(TCGETS2) && defined(BOTHER)

bool SetCustomBaud(int fd, uint32_t rate) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // Emptying the CBAUD field and setting BOTHER makes the driver take the speed from c_ospeed
  // instead of from a standard speed constant.
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT);  // input speed follows the output speed
  t.c_ospeed = rate;
  t.c_ispeed = rate;
  // The driver may round the speed; getState reads back what it took.
  return ioctl(fd, TCSETS2, &t) == 0;
}

// Sets the rate, reads back what the driver took, and accepts it within one per cent either way:
// for 115200, rate / 100 is 1152, so 114048 to 116352 passes.
bool CustomBaudAccepted(int fd, uint32_t rate) {
  struct termios2 saved;
  if (ioctl(fd, TCGETS2, &saved) != 0) return false;
  struct termios2 t = saved;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ospeed = t.c_ispeed = rate;
  if (ioctl(fd, TCSETS2, &t) != 0) return false;
  struct termios2 back;
  bool accepted = ioctl(fd, TCGETS2, &back) == 0 && back.c_ospeed >= rate - rate / 100 &&
                  back.c_ospeed <= rate + rate / 100;
  // The saved settings go back whether or not the rate passed; a failure of this restoring call is
  // not reported.
  ioctl(fd, TCSETS2, &saved);
  return accepted;
}

bool GetCustomBaud(int fd, uint32_t& rate) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // Only the output speed is returned; SetCustomBaud sets both speeds to the same value.
  rate = t.c_ospeed;
  return true;
}

#else

bool SetCustomBaud(int, uint32_t) { return false; }
bool CustomBaudAccepted(int, uint32_t) { return false; }
bool GetCustomBaud(int, uint32_t&) { return false; }

#endif

}  // namespace kestrel
