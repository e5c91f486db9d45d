// Line speeds outside the standard termios table (e.g. 128000 or 250000), set through
// the kernel's termios2 interface. Kept apart from termios_port.cpp because the kernel's
// termios2 header and the C library's <termios.h> cannot be included together.
#pragma once

#include <cstdint>

namespace kestrel {

// Sets an arbitrary input and output speed on a terminal. false when the driver refuses
// it (or the interface is missing); the caller then keeps the previous speed.
bool SetCustomBaud(int fd, uint32_t rate);
// Whether the driver takes rate (within 1%, as drivers round): it is set, read back and
// the previous settings restored.
bool CustomBaudAccepted(int fd, uint32_t rate);
// The output speed as the driver holds it (also for custom speeds); false on failure.
bool GetCustomBaud(int fd, uint32_t& rate);

}  // namespace kestrel
