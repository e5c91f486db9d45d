#include <QPushButton>

#include <gtest/gtest.h>

#include "ui/transfer_dialogs.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using testing::pump;
using testing::WindowFixture;

// The observer's calls arrive from the worker thread as queued calls; here the test
// thread makes them and lets the queue run.
class ProgressDialogTest : public ::testing::Test {
 protected:
  ProgressDialogTest() : f(false), dialog(*f.engine, ReceiveRequest{}, f.window.get()) {}
  // A file started: its name, type, size (-1: not known) and place in the batch.
  void start(const std::string& name, int64_t size, FileType type = FileType::Binary,
             BatchPosition at = {}) {
    FileStart file;
    file.name = name;
    file.size = size;
    file.type = type;
    file.batch = at;
    dialog.fileStarted(file);
  }
  WindowFixture f;
  ReceiveFileDialog dialog;
};

TEST_F(ProgressDialogTest, FieldsShowWhatTheEngineSays) {
  start("議事録.txt", 1536, FileType::Text);
  pump();
  EXPECT_EQ(dialog.fileNameText(), QString::fromUtf8("議事録.txt"));
  EXPECT_EQ(dialog.typeText(), "Text");
  EXPECT_EQ(dialog.sizeText(), "2 KB");

  // A thousand steps: a byte short of a step's middle stays below it.
  start("steps.bin", 1000);
  struct Step {
    int64_t bytes;
    int bar;
  };
  for (Step s : {Step{0, 0}, Step{1, 1}, Step{19, 19}, Step{1000, 1000}, Step{500, 500}}) {
    dialog.progress(s.bytes);
    pump();
    EXPECT_EQ(dialog.progressValue(), s.bar) << s.bytes;
  }
  // A file of no known size leaves the bar at its start.
  start("unknown.bin", -1);
  dialog.progress(700);
  pump();
  EXPECT_EQ(dialog.progressValue(), 0);
  EXPECT_EQ(dialog.sizeText(), "");
}

// The numbers at known moments of a slow transfer, on a clock the test moves: the
// second file of three (40,000 bytes, the batch 120,000) arriving at 1,000 bytes a
// second.
TEST_F(ProgressDialogTest, FiguresAtKnownMomentsOfASlowTransfer) {
  uint64_t now = 0;
  dialog.setClock([&now] { return now; });
  dialog.refreshFigures();
  EXPECT_EQ(dialog.figuresText(), QString::fromUtf8("Waiting for the sender\u2026"));

  start("b.bin", 40000, FileType::Binary, BatchPosition{2, 3, 120000, 50000});
  dialog.progress(0);
  pump();
  for (int second = 1; second <= 10; ++second) {
    now = uint64_t(second) * 1000;
    dialog.progress(second * 1000);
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
  start("unknown.bin", -1, FileType::Binary, BatchPosition{1, -1, -1, 0});
  pump();
  now = 500;
  dialog.progress(8192);
  pump();
  // No total: the count alone, no rate before a second has passed, no count of files.
  EXPECT_EQ(dialog.figuresText().toStdString(), "8,192 bytes\n\nFile 1");
  EXPECT_EQ(dialog.progressValue(), 0);
}

TEST_F(ProgressDialogTest, StatusLineKeepsDataFlowingAndWaitingForData) {
  dialog.status(TransferStatus{TransferStatus::Kind::DataFlowing, ""});
  pump();
  EXPECT_EQ(dialog.statusText(), "Receiving data");
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "Receiving data");

  dialog.status(TransferStatus{TransferStatus::Kind::WaitingForData, "Wait data"});
  pump();
  f.engine->line().waitingForData = true;
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "Waiting for data");
  f.engine->line().waitingForData = false;
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "");

  // Routed through the session: the engine's words and its repeat marks are not shown,
  // and a message replaces the data line.
  f.engine->session().setRole(TransferRole::Receiving);
  f.engine->session().setObserver(&dialog);
  f.engine->session().ReportStatus("OK");
  f.engine->session().ReportStatusAt(TransferStatus::Kind::Repositioned, 4096, "ZRPOS");
  f.engine->session().ReportStatusAt(TransferStatus::Kind::Repositioned, 8192, "ZRPOS");
  pump();
  EXPECT_EQ(dialog.statusText(), "Asked for data again from byte 8,192");
  f.engine->session().setObserver(nullptr);
}

TEST_F(ProgressDialogTest, CancelOnlySetsItsSidesRequest) {
  f.engine->session().clearCancel(TransferRole::Receiving);
  f.engine->session().clearCancel(TransferRole::Sending);
  dialog.cancelButton()->click();
  EXPECT_TRUE(f.engine->session().cancelRequested(TransferRole::Receiving));
  EXPECT_FALSE(f.engine->session().cancelRequested(TransferRole::Sending));
}

}  // namespace
}  // namespace kestrel::ui
