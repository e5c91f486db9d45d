#include <QPushButton>

#include <gtest/gtest.h>

#include "ui/transfer_dialogs.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using testing::pump;
using testing::WindowFixture;

// The display operations arrive from the worker thread as queued calls; here the test
// thread calls them and lets the queue run.
class ProgressDialogTest : public ::testing::Test {
 protected:
  ProgressDialogTest() : f(false), dialog(*f.engine, f.window.get()) {}
  WindowFixture f;
  ReceiveFileDialog dialog;
};

TEST_F(ProgressDialogTest, FieldsShowWhatTheEngineSays) {
  f.engine->session().progressTotal = 1000;
  dialog.SetFileName("議事録.txt");
  dialog.SetTypeText("Text");
  dialog.SetSizeText(1536);
  pump();
  EXPECT_EQ(dialog.fileNameText(), QString::fromUtf8("議事録.txt"));
  EXPECT_EQ(dialog.typeText(), "Text");
  EXPECT_EQ(dialog.sizeText(), "2 KB");

  // A thousand steps: a byte short of a step's middle stays below it.
  struct Step { int32_t bytes; int bar; };
  for (Step s : {Step{0, 0}, Step{1, 1}, Step{19, 19}, Step{1000, 1000}, Step{500, 500}}) {
    dialog.SetProgress(s.bytes);
    pump();
    EXPECT_EQ(dialog.progressValue(), s.bar) << s.bytes;
  }
  f.engine->session().progressTotal = 0;
  dialog.SetProgress(700);
  pump();
  EXPECT_EQ(dialog.progressValue(), 0);
}

// The numbers at known moments of a slow transfer, on a clock the test moves: the
// second file of three (40,000 bytes, the batch 120,000) arriving at 1,000 bytes a
// second.
TEST_F(ProgressDialogTest, FiguresAtKnownMomentsOfASlowTransfer) {
  uint64_t now = 0;
  dialog.setClock([&now] { return now; });
  dialog.refreshFigures();
  EXPECT_EQ(dialog.figuresText(), QString::fromUtf8("Waiting for the sender\u2026"));

  f.engine->session().progressTotal = 40000;
  dialog.SetBatchPosition(BatchPosition{2, 3, 120000, 50000});
  dialog.SetFileName("b.bin");
  dialog.SetProgress(0);
  pump();
  for (int second = 1; second <= 10; ++second) {
    now = uint64_t(second) * 1000;
    dialog.SetProgress(second * 1000);
    pump();
  }
  EXPECT_EQ(dialog.progressValue(), 250);
  // 60,000 bytes of the batch are left at 1,000 bytes a second.
  EXPECT_EQ(dialog.figuresText().toStdString(),
            "10,000 of 40,000 bytes (25.0%)\n"
            "1.0 KB/s, 1:00 left\n"
            "File 2 of 3, 60,000 of 120,000 bytes of the batch");

  // The line stops: five seconds later the last five seconds' bytes are spread over ten,
  // the rate has halved and the time left doubled.
  now = 15000;
  dialog.refreshFigures();
  EXPECT_EQ(dialog.figuresText().toStdString(),
            "10,000 of 40,000 bytes (25.0%)\n"
            "500 B/s, 2:00 left\n"
            "File 2 of 3, 60,000 of 120,000 bytes of the batch");
}

TEST_F(ProgressDialogTest, FiguresWithoutAnnouncedSizes) {
  uint64_t now = 0;
  dialog.setClock([&now] { return now; });
  f.engine->session().progressTotal = 0;
  dialog.SetBatchPosition(BatchPosition{1, -1, -1, 0});
  dialog.SetFileName("unknown.bin");
  pump();
  now = 500;
  dialog.SetProgress(8192);
  pump();
  // No total: the count alone, no rate before a second has passed, no count of files.
  EXPECT_EQ(dialog.figuresText().toStdString(), "8,192 bytes\n\nFile 1");
  EXPECT_EQ(dialog.progressValue(), 0);
}

TEST_F(ProgressDialogTest, StatusLineKeepsOkAndWaitData) {
  dialog.ShowOk();
  dialog.ShowBlank();
  pump();
  EXPECT_EQ(dialog.statusText(), "OK");
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "OK");

  dialog.ShowMessage("Wait data");
  pump();
  f.engine->line().waitingForData = true;
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "Wait data");
  f.engine->line().waitingForData = false;
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "");

  // Routed through the session: alternation marks, and "OK" replaced by a message.
  f.engine->session().role = TransferRole::Receiving;
  f.engine->session().currentReceiveDialog = &dialog;
  f.engine->session().ReportStatus("OK");
  f.engine->session().ReportStatus("ZRPOS");
  f.engine->session().ReportStatus("ZRPOS");
  pump();
  EXPECT_EQ(dialog.statusText(), "ZRPOS _");
  f.engine->session().currentReceiveDialog = nullptr;
}

TEST_F(ProgressDialogTest, CancelOnlySetsItsSidesRequest) {
  f.engine->session().receiveCancel = false;
  f.engine->session().sendCancel = false;
  dialog.cancelButton()->click();
  EXPECT_TRUE(f.engine->session().receiveCancel);
  EXPECT_FALSE(f.engine->session().sendCancel);
}

}  // namespace
}  // namespace kestrel::ui
