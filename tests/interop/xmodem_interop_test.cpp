// XMODEM against lrzsz's sx and rx over pseudo-terminals, both ways, with 128- and
// 1024-byte blocks, the checksum and the CRC: every file compared by content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "send_interop.h"
#include "support/child_process.h"
#include "support/local_engine.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::Child;
using test::escapeHeavyBytes;
using test::kExitWaitMs;
using test::LocalEngine;
using test::PtyPartner;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Skips the calling test unless both lrzsz programs are on the path; the do-while makes the macro
// one statement, even after an if.
#define KESTREL_SKIP_WITHOUT_XMODEM()                                                             \
  do {                                                                                            \
    if (!test::programInPath("sx") || !test::programInPath("rx"))                                 \
      GTEST_SKIP() << "lrzsz's sx and rx are not installed; tools/setup-debian.sh installs them"; \
  } while (0)

// Kestrelink sends with XMODEM to lrzsz's rx on a pseudo-terminal, once with the checksum and once
// with the CRC, and the received file is checked byte by byte.
TEST(XmodemInterop, KestrelinkSendsToRx) {
  KESTREL_SKIP_WITHOUT_XMODEM();
  struct Case {
    const char* what;
    std::vector<std::string> rx;
    size_t size;
  } cases[] = {
      {"rx: the checksum, 128-byte blocks", {"rx", "got.bin"}, 3001},
      {"rx -c: the CRC, 1 KiB blocks", {"rx", "-c", "got.bin"}, 70001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    // Neither size is a multiple of 128, so the last block is always padded: 3001 + 3 = 3004 bytes
    // is 23 full blocks and 60 bytes, leaving 68 bytes of Ctrl-Z.
    const std::string contents = escapeHeavyBytes(c.size, 41) + "end";
    writeFile(src.file("fw.bin"), contents);
    PtyPartner rx(c.rx, dst.path());
    ASSERT_TRUE(rx.started()) << rx.error();
    LocalEngine sender(src.path(), rx.port());
    sender.engine.options().protocol = TransferProtocol::Xmodem;
    sender.queue("fw.bin");
    EXPECT_EQ(sender.send(), TransferOutcome::Success) << sender.result.failure.detail;
    // rx has to exit with status 0 once the sender is done, within kExitWaitMs.
    EXPECT_EQ(rx.wait(kExitWaitMs), 0) << rx.log();
    // rx keeps the padding of the last block: the file, then Ctrl-Z to the block's end.
    const std::string got = readFile(dst.file("got.bin"));
    ASSERT_GE(got.size(), contents.size());
    EXPECT_TRUE(got.compare(0, contents.size(), contents) == 0);
    EXPECT_EQ(got.substr(contents.size()), std::string(got.size() - contents.size(), '\x1A'));
    // Passes only if the sender ends with a 128-byte block: for 70004 bytes that leaves 116 bytes,
    // so 12 of Ctrl-Z, whereas a final 1 KiB block would need 652.
    EXPECT_LT(got.size() - contents.size(), 128u);
  }
}

// lrzsz's sx sends to kestrelink, with 128-byte and 1 KiB blocks.
TEST(XmodemInterop, SxSendsToKestrelink) {
  KESTREL_SKIP_WITHOUT_XMODEM();
  struct Case {
    const char* what;
    std::vector<std::string> sx;
    size_t size;
  } cases[] = {
      {"sx: 128-byte blocks", {"sx", "fw.bin"}, 3001},
      {"sx -k: 1 KiB blocks", {"sx", "-k", "fw.bin"}, 70001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    const std::string contents = escapeHeavyBytes(c.size, 42) + "end";
    writeFile(src.file("fw.bin"), contents);
    PtyPartner sx(c.sx, src.path());
    ASSERT_TRUE(sx.started()) << sx.error();
    LocalEngine receiver(dst.path(), sx.port());
    receiver.engine.options().protocol = TransferProtocol::Xmodem;
    // XMODEM carries no file name, so the receiver is told what to call the file it writes.
    receiver.outputName = "image.bin";
    receiver.logPath = dst.file("rzlog.txt");
    EXPECT_EQ(receiver.receive(), TransferOutcome::Success) << receiver.result.failure.detail;
    EXPECT_EQ(sx.wait(kExitWaitMs), 0) << sx.log();
    // Requires exact equality with no trailing Ctrl-Z, so the receiver must drop the padding that
    // sx adds to the last block.
    EXPECT_TRUE(readFile(dst.file("image.bin")) == contents);
  }
}

}  // namespace
}  // namespace kestrel
