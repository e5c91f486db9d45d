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
