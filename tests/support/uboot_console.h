// U-Boot in QEMU (-M virt, Debian's u-boot-qemu) as a partner: its console on a fresh
// pseudo-terminal, driven by text (stop the boot, type a command, wait for words).
//
//   UbootConsole uboot(workDir);
//   if (!UbootConsole::available()) ... skip, saying UbootConsole::kMissing
//   uboot.prompt();                      // "=> "
//   uboot.type("loady 0x40200000\r");    // then a sender on uboot.port()
//
// The console is read here only between transfers: while an engine uses port() (its
// line reader), nothing here reads. One thread; the QEMU process is killed at
// destruction (PtyPartner).
#pragma once

#include <cstddef>
#include <string>

#include "support/pty_partner.h"

namespace kestrel::test {

class UbootConsole {
 public:
  static constexpr const char* kFirmware = "/usr/lib/u-boot/qemu_arm/u-boot.bin";
  static constexpr const char* kMissing =
      "QEMU with U-Boot is not installed (Debian packages qemu-system-arm and u-boot-qemu)";
  static constexpr const char* kLoadAddress = "0x40200000";
  // qemu-system-arm and the firmware are there.
  static bool available();

  explicit UbootConsole(const std::string& workDir);
  bool started() const { return qemu_.started(); }
  TermiosPort& port() { return qemu_.port(); }
  std::string log() const { return qemu_.log(); }
  // Everything the console said so far.
  const std::string& seen() const { return seen_; }

  // Reads until `text` has come after what was seen before the call (true), or
  // timeoutMs has passed. upToText: a byte at a time, so that nothing that came after
  // the text is taken off the line (a transfer's first request, for its sender).
  bool readUntil(const std::string& text, int timeoutMs, bool upToText = false);
  void type(const std::string& text);
  // Stops the automatic boot and waits for the prompt.
  bool prompt();
  // A fresh prompt (after a transfer, whose end the engine may have read).
  bool freshPrompt();
  // U-Boot's CRC-32 of `length` bytes at the load address, as 8 hex digits ("" when it
  // did not say).
  std::string crc32(size_t length);

 private:
  PtyPartner qemu_;
  std::string seen_;
};

// The CRC-32 of data as U-Boot prints it.
std::string crc32Text(const std::string& data);

}  // namespace kestrel::test
