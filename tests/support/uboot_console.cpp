/*
 * Starts QEMU with U-Boot through PtyPartner and talks to its console over the pseudo-terminal
 * port. readUntil appends every byte it reads to seen_, and each search starts where seen_ ended
 * when the call began, so older output cannot satisfy a new wait. prompt, freshPrompt and crc32
 * are built from type followed by readUntil. crc32Text formats the engine's own CRC-32 as eight
 * hex digits for comparison with crc32's answer.
 */
#include "support/uboot_console.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "engine/crc.h"

namespace kestrel::test {

bool UbootConsole::available() {
  return programInPath("qemu-system-arm") && ::access(kFirmware, R_OK) == 0;
}

UbootConsole::UbootConsole(const std::string& workDir)
    // No network card: U-Boot needs none here, and its boot ROM is a package of its own.
    : qemu_({"qemu-system-arm", "-M", "virt", "-m", "256", "-nographic", "-monitor", "none", "-nic",
             "none", "-bios", kFirmware},
            workDir) {}

bool UbootConsole::readUntil(const std::string& text, int timeoutMs, bool upToText) {
  if (!started()) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const size_t from = seen_.size();
  while (seen_.find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    uint8_t buf[512];
    // Each read waits at most 100 ms, so the deadline is checked at least that often; with
    // upToText only one byte is taken, so nothing after the match leaves the line.
    const int n = qemu_.port().read(buf, upToText ? 1 : int(sizeof buf), 100);
    if (n > 0) seen_.append(reinterpret_cast<const char*>(buf), size_t(n));
  }
  return true;
}

void UbootConsole::type(const std::string& text) {
  if (started())
    qemu_.port().write(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}

bool UbootConsole::prompt() {
  // The countdown can take long under emulation; any key, here a space, stops it.
  if (!readUntil("autoboot", 60000)) return false;
  type(" ");
  return readUntil("=> ", 10000);
}

bool UbootConsole::freshPrompt() {
  // Only output after this call counts, so an earlier "=> " cannot answer.
  type("\r");
  return readUntil("=> ", 20000);
}

std::string UbootConsole::crc32(size_t length) {
  char command[64];
  // For length 1024 this types "crc32 0x40200000 0x400\r".
  std::snprintf(command, sizeof command, "crc32 %s 0x%zx\r", kLoadAddress, length);
  // Taken before typing, so the search below starts at this command's own output.
  const size_t from = seen_.size();
  type(command);
  if (!readUntil("==> ", 10000)) return "";
  // The digits and their line end may have come with the arrow.
  const size_t at = seen_.find("==> ", from) + 4;
  if (seen_.find('\n', at) == std::string::npos && !readUntil("\n", 2000)) return "";
  return seen_.substr(at, 8);
}

std::string crc32Text(const std::string& data) {
  char text[16];
  // %08x zero-pads, so 0xabc becomes "00000abc".
  std::snprintf(text, sizeof text, "%08x",
                crc::Crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  return text;
}

}  // namespace kestrel::test
