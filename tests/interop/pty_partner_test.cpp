// The pseudo-terminal partner that the interoperability tests rely on.
#include "support/pty_partner.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/temp_dir.h"

namespace kestrel::test {
namespace {

// Everything the partner writes until it has written `lines` lines or 10 s passed.
std::string readLines(PtyPartner& p, int lines) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::count(text.begin(), text.end(), '\n') < lines &&
         std::chrono::steady_clock::now() < deadline) {
    uint8_t buf[256];
    int n = p.port().read(buf, sizeof buf, 100);
    text.append(reinterpret_cast<char*>(buf), size_t(n));
  }
  return text;
}

TEST(PtyPartner, RunsInItsFolderOnItsOwnTerminal) {
  TempDir dir;
  PtyPartner p({"sh", "-c",
                "pwd; tty; (exec 3</dev/tty) 2>/dev/null && echo has-tty; echo \"$KESTREL_PROBE\"; "
                "echo oops >&2; exit 3"},
               dir.path(), {"KESTREL_PROBE=42"});
  ASSERT_TRUE(p.started()) << p.error();
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(readLines(p, 4), std::string(real) + "\n" + p.slavePath() + "\nhas-tty\n42\n");
  EXPECT_EQ(p.wait(10000), 3);
  EXPECT_EQ(p.log(), "oops\n");
  EXPECT_EQ(p.wait(0), 3);  // reaped once, same answer after
}

TEST(PtyPartner, BytesReachThePartnerUnchanged) {
  TempDir dir;
  // od prints what arrived; the line must not translate CR, stop on XON/XOFF or echo.
  PtyPartner p({"sh", "-c", "head -c 6 | od -An -tx1"}, dir.path());
  ASSERT_TRUE(p.started()) << p.error();
  const uint8_t bytes[] = {0x0D, 0x11, 0x13, 0x18, 0x00, 0xFF};
  ASSERT_EQ(p.port().write(bytes, sizeof bytes), int(sizeof bytes));
  EXPECT_EQ(readLines(p, 1), " 0d 11 13 18 00 ff\n");
  EXPECT_EQ(p.wait(10000), 0) << p.log();
}

TEST(PtyPartner, KillEndsAHangingPartner) {
  TempDir dir;
  PtyPartner p({"sleep", "60"}, dir.path());
  ASSERT_TRUE(p.started()) << p.error();
  EXPECT_EQ(p.wait(50), PtyPartner::kStillRunning);
  EXPECT_EQ(p.kill(), 128 + SIGKILL);
}

TEST(PtyPartner, MissingProgramIsAnErrorNotACrash) {
  TempDir dir;
  PtyPartner p({"kestrel-no-such-program"}, dir.path());
  EXPECT_FALSE(p.started());
  EXPECT_NE(p.error().find("kestrel-no-such-program"), std::string::npos);
  EXPECT_EQ(p.wait(0), PtyPartner::kStillRunning);
  EXPECT_EQ(p.log(), "");
}

}  // namespace
}  // namespace kestrel::test
