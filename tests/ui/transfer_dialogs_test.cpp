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
  f.engine->session.progressTotal = 1000;
  dialog.SetFileName("議事録.txt");
  dialog.SetTypeText("Text");
  dialog.SetSizeText(1536);
  pump();
  EXPECT_EQ(dialog.fileNameText(), QString::fromUtf8("議事録.txt"));
  EXPECT_EQ(dialog.typeText(), "Text");
  EXPECT_EQ(dialog.sizeText(), "2 KB");

  struct Step { int32_t bytes; int bar; };
  for (Step s : {Step{19, 0}, Step{20, 1}, Step{1000, 25}, Step{500, 13}}) {
    dialog.SetProgress(s.bytes);
    pump();
    EXPECT_EQ(dialog.progressValue(), s.bar) << s.bytes;
  }
  f.engine->session.progressTotal = 0;
  dialog.SetProgress(700);
  pump();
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
  f.engine->line.waitingForData = true;
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "Wait data");
  f.engine->line.waitingForData = false;
  dialog.statusTimerTick();
  EXPECT_EQ(dialog.statusText(), "");

  // Routed through the session: alternation marks, and "OK" replaced by a message.
  f.engine->session.role = TransferRole::Receiving;
  f.engine->session.currentReceiveDialog = &dialog;
  f.engine->session.ReportStatus("OK");
  f.engine->session.ReportStatus("ZRPOS");
  f.engine->session.ReportStatus("ZRPOS");
  pump();
  EXPECT_EQ(dialog.statusText(), "ZRPOS _");
  f.engine->session.currentReceiveDialog = nullptr;
}

TEST_F(ProgressDialogTest, CancelOnlySetsItsSidesRequest) {
  f.engine->session.receiveCancel = false;
  f.engine->session.sendCancel = false;
  dialog.cancelButton()->click();
  EXPECT_TRUE(f.engine->session.receiveCancel);
  EXPECT_FALSE(f.engine->session.sendCancel);
}

}  // namespace
}  // namespace kestrel::ui
