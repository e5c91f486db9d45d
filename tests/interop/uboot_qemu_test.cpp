// A real bootloader as the receiver: U-Boot in QEMU (-M virt), its console on a
// pseudo-terminal. loady (YMODEM) and loadx (XMODEM) take a file into memory; U-Boot's
// own crc32 of the memory must be the file's CRC-32. The tests skip, saying why, where
// QEMU or U-Boot is not installed (label qemu).
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "support/local_engine.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/uboot_console.h"

namespace kestrel {
namespace {

using test::LocalEngine;
using test::randomBytes;
using test::TempDir;
using test::UbootConsole;
using test::writeFile;

TEST(UbootInQemu, LoadyAndLoadxTakeTheFileWhole) {
  if (!UbootConsole::available()) GTEST_SKIP() << UbootConsole::kMissing;
  struct Case {
    const char* command;
    TransferProtocol protocol;
  } cases[] = {
      {"loady", TransferProtocol::Auto},  // the receiver asks for YMODEM itself
      {"loadx", TransferProtocol::Xmodem},
  };
  TempDir dir;
  UbootConsole uboot(dir.path());
  ASSERT_TRUE(uboot.started()) << uboot.log();
  ASSERT_TRUE(uboot.prompt()) << uboot.seen() << uboot.log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string contents = randomBytes(300 * 1024 + 77, 51);
    writeFile(dir.file("image.bin"), contents);
    uboot.type(std::string(c.command) + " " + UbootConsole::kLoadAddress + "\r");
    ASSERT_TRUE(uboot.readUntil("## Ready for binary", 10000, true)) << uboot.seen();
    {
      LocalEngine sender(dir.path(), uboot.port());
      sender.engine.options().protocol = c.protocol;
      sender.queue("image.bin");
      EXPECT_EQ(sender.send(), TransferOutcome::Success) << sender.result.failure.detail;
    }
    ASSERT_TRUE(uboot.freshPrompt()) << uboot.seen();
    EXPECT_EQ(uboot.crc32(contents.size()), test::crc32Text(contents)) << uboot.seen();
  }
}

}  // namespace
}  // namespace kestrel
