// The sender's wait for the partner's first answer, on a manual clock: what ends it,
// what does not, and how long it lasts.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "platform/memory_port.h"
#include "sender_rig.h"
#include "support/local_engine.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

// A sender whose line is fed by hand: the reader runs only when the sender would wait.
struct ManualSender {
  ManualSender() {
    clock.onWait = [this](uint64_t) {
      while (port->input()->size() > 0) engine.line().ReaderTurn();
    };
    test::writeFile(dir.file("f"), "data");
    local.queue("f");
  }
  // Everything the sender wrote.
  std::string sent() {
    std::string out;
    uint8_t buf[4096];
    int n;
    while ((n = far->input()->pop(buf, sizeof buf, 0)) > 0) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }

  test::TempDir dir;
  ManualClock clock;
  std::pair<std::unique_ptr<MemoryPort>, std::unique_ptr<MemoryPort>> ports = MemoryPort::makePair();
  MemoryPort* port = ports.first.get();
  MemoryPort* far = ports.second.get();
  test::LocalEngine local{dir.path(), *port, {&clock, false}};
  Engine& engine = local.engine;
  test::RecordingFrontEnd& frontEnd = local.frontEnd;
};

TEST(SenderSessionStart, TwoCanPairsEndTheWaitOnePairDoesNot) {
  struct Case {
    std::string answer;
    bool ymodemStarts;  // block 0 went out
  } cases[] = {
      {"\x18\x18\x18\x18", false},
      {"rz\r\x18\x18\x18\x18", false},
      {"\x18\x18x" "C", true},
      {"\x18x\x18\x18" "C", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    ManualSender s;
    s.far->write(reinterpret_cast<const uint8_t*>(c.answer.data()), static_cast<int>(c.answer.size()));
    s.engine.sender().RunSendSession();
    EXPECT_EQ(s.engine.sender().outcome(), TransferOutcome::Failed);
    std::string line = s.sent();
    EXPECT_EQ(line.find(std::string("\x01\x00\xFF", 3)) != std::string::npos, c.ymodemStarts);
    EXPECT_NE(line.find(test::kCancelSequence), std::string::npos);
    EXPECT_EQ(s.frontEnd.boxes(), std::vector<std::string>{"  |Error"});
    // Ended by the answer, not by the 80-second limit.
    if (!c.ymodemStarts) {
      EXPECT_LT(s.clock.nowMs(), 80000u);
    }
  }
}

TEST(SenderSessionStart, SilenceEndsTheWaitAfter80Seconds) {
  ManualSender s;
  s.engine.sender().RunSendSession();
  EXPECT_EQ(s.engine.sender().outcome(), TransferOutcome::Failed);
  // The wait ends at 80 s; then the line is left to fall quiet before the session ends.
  const uint64_t settle = uint64_t(LineChannel::kSettleQuiet.count());
  EXPECT_GE(s.clock.nowMs(), 80000u + settle);
  EXPECT_LT(s.clock.nowMs(), 81000u + settle);
  std::string line = s.sent();
  // ZRQINIT, nothing before it, then the cancel sequence.
  EXPECT_EQ(line.rfind("**\x18" "B00", 0), 0u) << testing::PrintToString(line);
  EXPECT_EQ(line.substr(line.size() - test::kCancelSequence.size()), test::kCancelSequence);
}

}  // namespace
}  // namespace kestrel
