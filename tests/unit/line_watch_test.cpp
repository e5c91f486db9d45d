#include "engine/line_watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/line_channel.h"
#include "engine/session_context.h"
#include "platform/clock.h"
#include "platform/memory_port.h"
#include "settings/transfer_options.h"

namespace kestrel {
namespace {

// A line channel whose ring is filled by the test, with the partner's end of a
// null-modem pair to read the answers from.
class WatchedLine {
 public:
  WatchedLine() : line(session, options, clock), watch(line, session) {
    auto ports = MemoryPort::makePair();
    ours = std::move(ports.first);
    partner = std::move(ports.second);
    line.attachPort(ours.get());
  }

  // The partner's bytes as the reader thread would have stored them.
  void arrive(const std::string& bytes) {
    std::memcpy(line.ringForTest(), bytes.data(), bytes.size());
    line.setIndicesForTest(0, static_cast<int>(bytes.size()));
    sent = bytes;
  }

  std::string answers() {
    std::string out;
    uint8_t buf[256];
    int n;
    while ((n = partner->read(buf, sizeof buf, 0)) > 0) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }

  // What a transfer started now would still read.
  std::string unread() const { return sent.substr(static_cast<size_t>(line.readIndex())); }

  SessionContext session;
  TransferOptions options;
  ManualClock clock;
  LineChannel line;
  LineWatch watch;
  std::unique_ptr<MemoryPort> ours, partner;
  std::string sent;
};

struct WatchCase {
  const char* name;
  std::string input;
  std::string reply;
  std::string leftUnread;
  int stateAfter;
};

const std::string kCan5(5, '\x18');
// A ZMODEM ZRQINIT hex header as a sender puts it on the line.
const std::string kZrqinit =
    "**\x18"
    "B00000000000000\r\x8a\x11";

class LineWatchTable : public ::testing::TestWithParam<WatchCase> {};

TEST_P(LineWatchTable, AnswersAndLeavesTheRest) {
  const WatchCase& c = GetParam();
  WatchedLine w;
  w.arrive(c.input);
  // Enough ticks for every byte to be examined.
  for (size_t i = 0; i <= c.input.size() / LineWatch::kMaxBytesPerTick; ++i) w.watch.Tick();
  EXPECT_EQ(w.answers(), c.reply);
  EXPECT_EQ(w.unread(), c.leftUnread);
  EXPECT_EQ(w.watch.watchState(), c.stateAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineWatchTable,
    ::testing::Values(WatchCase{"At", "AT\r", "OK\r\n", "", 1},
                      WatchCase{"DialLowerCase", "atdt123\r", "CONNECT\r\n", "", 1},
                      WatchCase{"ResetCommand", "ATZ\r", "OK\r\n", "", 1},
                      WatchCase{"SettingsCommand", "ATE0V1\r", "OK\r\n", "", 1},
                      WatchCase{"CharactersBetweenAAndT", "AxT\r", "OK\r\n", "", 1},
                      WatchCase{"EscapeAtLineStart", "+++", "OK\r\n", "", 1},
                      WatchCase{"TwiceGetsTwoAnswers", "AT\rAT\r", "OK\r\nOK\r\n", "", 1},
                      WatchCase{"LineFeedsBeforeCommand", "\n\nAT\r", "OK\r\n", "", 1},
                      // Only the answered command is consumed; what came before it stays.
                      WatchCase{"NoiseLineThenCommand", "hello\rAT\r", "OK\r\n", "", 1},
                      WatchCase{"NotAtLineStart", "XAT\r", "", "XAT\r", 1},
                      WatchCase{"NoCarriageReturnYet", "ATD555", "", "ATD555", 7},
                      WatchCase{"EscapeInsideLine", "X+++", "", "X+++", 0},
                      WatchCase{"TwoPlusThenReturn", "++\rAT\r", "OK\r\n", "", 1},
                      WatchCase{"PlusThenOther", "+A", "", "+A", 0},
                      WatchCase{"ZmodemHeaderLeftForTransfer", kZrqinit, "", kZrqinit, 0},
                      // Five CANs drop what was looked at; the fifth then counts as a byte at line
                      // start, so the recogniser waits for a CR before it answers again.
                      WatchCase{"FiveCansDropEverything", "junk" + kCan5, "", "", 0},
                      WatchCase{"AfterFiveCansNeedsCr", kCan5 + "AT\r", "", "AT\r", 1},
                      WatchCase{"AfterFiveCansAndCr", kCan5 + "\rAT\r", "OK\r\n", "", 1},
                      WatchCase{"FourCansAndOtherKeepAll", std::string(4, '\x18') + "X", "",
                                std::string(4, '\x18') + "X", 0}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

// A ZMODEM sender starting is told once, and its header stays in the ring for the
// receiver; headers of other types, and broken starts, are not a sender starting.
struct SenderStartCase {
  const char* name;
  std::string input;
  bool seen;
};

class SenderStartTable : public ::testing::TestWithParam<SenderStartCase> {};

TEST_P(SenderStartTable, SeenOnceAndLeftUnread) {
  const SenderStartCase& c = GetParam();
  WatchedLine w;
  w.arrive(c.input);
  bool seen = false;
  for (size_t i = 0; i <= c.input.size() / LineWatch::kMaxBytesPerTick + 1; ++i) {
    w.watch.Tick();
    seen = seen || w.watch.takeSenderStart();
  }
  EXPECT_EQ(seen, c.seen);
  EXPECT_FALSE(w.watch.takeSenderStart());
  EXPECT_EQ(w.unread(), c.input);
  EXPECT_EQ(w.answers(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SenderStartTable,
                         ::testing::Values(SenderStartCase{"Zrqinit", kZrqinit, true},
                                           SenderStartCase{"AfterRzLine", "rz\r" + kZrqinit, true},
                                           SenderStartCase{"ThreePads", "*" + kZrqinit, true},
                                           SenderStartCase{"AfterThirtyBytes",
                                                           std::string(40, 'x') + kZrqinit, true},
                                           SenderStartCase{"RestartAfterBrokenStart",
                                                           "**\x18**\x18"
                                                           "B00",
                                                           true},
                                           SenderStartCase{"ZrinitIsNoSender",
                                                           "**\x18"
                                                           "B0100000000aaaa\r\x8a",
                                                           false},
                                           SenderStartCase{"BinaryHeader",
                                                           std::string("*\x18"
                                                                       "A\0\0\0\0\0",
                                                                       8),
                                                           false},
                                           SenderStartCase{"OnePad",
                                                           "*\x18"
                                                           "B00",
                                                           false}),
                         [](const ::testing::TestParamInfo<SenderStartCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LineWatch, ExaminesAtMostThirtyBytesPerTick) {
  WatchedLine w;
  w.arrive(std::string(29, 'x') + "\rAT\r");  // the answering CR is byte 33
  w.watch.Tick();
  EXPECT_EQ(w.answers(), "");
  w.watch.Tick();
  EXPECT_EQ(w.answers(), "OK\r\n");
}

TEST(LineWatch, CancelRunCountsAcrossTicks) {
  WatchedLine w;
  w.arrive(std::string(28, 'x') + kCan5 + "\rAT\r");  // CANs straddle the tick boundary
  w.watch.Tick();
  EXPECT_EQ(w.watch.cancelRun(), 2);
  w.watch.Tick();
  EXPECT_EQ(w.answers(), "OK\r\n");
  EXPECT_EQ(w.unread(), "");
}

// A sender's start leaves the recogniser inside a line; after the transfer it ran, the
// first modem command is answered.
TEST(LineWatch, FirstCommandAfterATransferIsAnswered) {
  WatchedLine w;
  w.arrive(kZrqinit);
  w.watch.Tick();
  ASSERT_TRUE(w.watch.takeSenderStart());
  w.line.Purge();  // the transfer takes the rest
  w.watch.Restart();
  w.arrive("AT\r");
  w.line.MarkPeekPosition();
  w.watch.Tick();
  EXPECT_EQ(w.answers(), "OK\r\n");
}

TEST(LineWatch, DoesNothingWhileATransferRuns) {
  WatchedLine w;
  w.arrive("AT\r");
  w.session.setLineBusy(true);
  w.watch.Tick();
  EXPECT_EQ(w.answers(), "");
  EXPECT_EQ(w.line.peekIndex(), 0);
  w.session.setLineBusy(false);
  w.watch.Tick();
  EXPECT_EQ(w.answers(), "OK\r\n");
}

}  // namespace
}  // namespace kestrel
