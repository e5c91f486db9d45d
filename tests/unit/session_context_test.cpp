#include "engine/session_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_display.h"

namespace kestrel {
namespace {

using test::RecordingDisplay;

// "OK" is data flowing and an empty text nothing at all: neither advances the
// alternation. Each status comes with its kind.
TEST(ReportStatus, OrdinaryMessagesAlternateAndOkOrEmptyDoNotAdvance) {
  using Kind = TransferStatus::Kind;
  SessionContext s;
  RecordingDisplay d;
  s.setRole(TransferRole::Sending);
  s.setObserver(&d);
  s.ReportStatus(Kind::SessionStarted, "Send files : start ");
  s.ReportStatus("OK");
  s.ReportStatus("%s", "");
  s.ReportStatus(Kind::WaitingForPartner, "wait ZRINIT");
  s.ReportStatus("%s", "ZRPOS");
  EXPECT_EQ(d.statusLines,
            (std::vector<std::string>{"Send files : start ", "<OK>", "wait ZRINIT _", "ZRPOS"}));
  EXPECT_EQ(d.statusKinds, (std::vector<Kind>{Kind::SessionStarted, Kind::DataFlowing,
                                              Kind::WaitingForPartner, Kind::Message}));
}

// Held file events reach the observer in the order they were held, each once, before
// anything said after them; an observer that asks for the observer again while it is
// told hears nothing twice.
TEST(HeldFileEvents, ToldInOrderOnceAndBeforeAnythingElse) {
  SessionContext s;
  RecordingDisplay d;
  s.setObserver(&d);
  std::vector<std::string> order;
  d.onFileEvent = [&](bool started) {
    order.push_back(started ? "start" : "end");
    s.observer();  // re-entered from inside the observer
  };
  d.onStatus = [&](const TransferStatus& status) { order.push_back(status.detail); };
  FileStart start;
  start.name = "a";
  FileReport report;
  report.name = "a";
  s.holdFileStarted(start);
  EXPECT_TRUE(d.starts.empty());  // held
  s.holdFileFinished(report);
  s.ReportStatus(TransferStatus::Kind::Message, "next");
  s.tellHeld();  // nothing left
  s.holdFileStarted(start);
  s.observer()->progress(1);
  EXPECT_EQ(order, (std::vector<std::string>{"start", "end", "next", "start"}));
  EXPECT_EQ(d.lastProgress, 1);
}

TEST(ReportStatus, MessageWithoutObserverIsDroppedButAdvancesAlternation) {
  SessionContext s;
  RecordingDisplay d;
  s.setRole(TransferRole::Receiving);
  s.ReportStatus("dropped");
  s.setObserver(&d);
  s.ReportStatus("shown");
  EXPECT_EQ(d.statusLines, (std::vector<std::string>{"shown _"}));
}

TEST(ReportStatus, CutTo256Utf16UnitsAtCharacterBoundary) {
  SessionContext s;
  RecordingDisplay d;
  s.setObserver(&d);
  std::string longText(300, 'x');
  EXPECT_EQ(s.ReportStatus("%s", longText.c_str()), 255);
  // Three-byte characters: 255 of them fit, never half of one.
  std::string kana;
  for (int i = 0; i < 300; ++i) kana += "\xE3\x81\x82";
  s.ReportStatus("%s", kana.c_str());
  ASSERT_EQ(d.statusLines.size(), 2u);
  EXPECT_EQ(d.statusLines[1].size(), 253u * 3 + 2);  // 253 characters and " _"
}

TEST(ReportDiagnostic, ShownOnlyAboveVerbosityZeroAndNeverReformatted) {
  SessionContext s;
  RecordingDisplay d;
  s.setObserver(&d);
  s.setVerbosity(0);
  s.ReportDiagnostic("Bad Header CRC");
  EXPECT_TRUE(d.statusLines.empty());
  s.setVerbosity(2);
  s.ReportDiagnostic("100% %s %n");
  EXPECT_EQ(d.statusLines, (std::vector<std::string>{"100% %s %n"}));
}

TEST(CheckCancel, SeesOnlyTheRunningSidesRequest) {
  SessionContext s;
  s.requestCancel(TransferRole::Receiving);
  s.setRole(TransferRole::Sending);
  EXPECT_NO_THROW(s.CheckCancel());
  s.setRole(TransferRole::Receiving);
  EXPECT_THROW(s.CheckCancel(), TransferCancelled);
}

}  // namespace
}  // namespace kestrel
