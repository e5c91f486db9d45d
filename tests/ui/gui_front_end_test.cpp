#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/gui_front_end.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

// A transfer's message box is shown on the user-interface thread, and the worker that
// asked for it goes on only once it has been answered.
TEST(GuiFrontEnd, WorkerMessageBoxRunsOnUiThreadAndWaits) {
  GuiFrontEnd frontEnd;
  std::atomic<bool> answered{false};
  std::atomic<bool> workerSawAnswer{false};
  bool onUiThread = false;
  std::string shown;
  frontEnd.setMessageHook([&](const std::string& text, const std::string& caption, MessageIcon) {
    onUiThread = QThread::currentThread() == QApplication::instance()->thread();
    shown = caption + "|" + text;
    answered = true;
  });
  std::thread worker([&] {
    frontEnd.MessageBox("Error", "  ", MessageIcon::Exclamation);
    workerSawAnswer = answered.load();
  });
  for (int i = 0; i < 2000 && !answered; ++i) {
    QApplication::processEvents();
    QThread::msleep(1);
  }
  worker.join();
  EXPECT_TRUE(onUiThread);
  EXPECT_EQ(shown, "  |Error");
  EXPECT_TRUE(workerSawAnswer);
}

TEST(GuiFrontEnd, FileSystemErrorBoxTexts) {
  GuiFrontEnd frontEnd;
  std::string shown;
  frontEnd.setMessageHook([&](const std::string& text, const std::string& caption, MessageIcon icon) {
    shown = caption + "|" + text + (icon == MessageIcon::Exclamation ? "|!" : "");
  });
  ShowFileSystemError(frontEnd, 997, 5);
  EXPECT_EQ(shown, "An 5 error occured.|Generic, Line=997, File=KmTree|!");
}

}  // namespace
}  // namespace kestrel::ui
