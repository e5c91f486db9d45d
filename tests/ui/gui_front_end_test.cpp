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
  // A blank caption becomes the application's title.
  EXPECT_EQ(shown, "Kestrelink|Error");
  EXPECT_TRUE(workerSawAnswer);
}

TEST(GuiFrontEnd, FileSystemErrorBoxTexts) {
  GuiFrontEnd frontEnd;
  std::string shown;
  frontEnd.setMessageHook(
      [&](const std::string& text, const std::string& caption, MessageIcon icon) {
        shown = caption + "|" + text + (icon == MessageIcon::Exclamation ? "|!" : "");
      });
  ShowFileSystemError(frontEnd, 997, std::make_error_code(std::errc::permission_denied),
                      "/home/inbox");
  EXPECT_EQ(shown,
            "An 13 error occured.|Generic, Line=997, File=KmTree\n\nThe folder /home/inbox cannot "
            "be listed: "
            "you may not read it.|!");
  // A folder name's controls are shown escaped; a gone folder says so.
  ShowFileSystemError(frontEnd, 878, std::make_error_code(std::errc::no_such_file_or_directory),
                      "/home/in\x1b[2Jbox");
  EXPECT_EQ(shown,
            "An 2 error occured.|Generic, Line=878, File=KmTree\n\nThe folder /home/in\\x1b[2Jbox "
            "cannot be "
            "listed: it is no longer there (deleted or moved?).|!");
}

// The engine's bare "Error" keeps its text first and gets the reason beneath it; other
// texts and given captions stay as they are.
TEST(GuiFrontEnd, ErrorBoxGetsItsReasonAndTheApplicationTitle) {
  GuiFrontEnd frontEnd;
  frontEnd.explainError = [] { return std::string("'report.txt' cannot be read"); };
  int focusBack = 0;
  frontEnd.restoreFocus = [&] { ++focusBack; };
  std::vector<std::string> shown;
  frontEnd.setMessageHook([&](const std::string& text, const std::string& caption, MessageIcon) {
    shown.push_back(caption + "|" + text);
  });
  frontEnd.MessageBox("Error", "  ", MessageIcon::Exclamation);
  frontEnd.MessageBox("x.bin\n  is read only.\nCan't write file.", "  ", MessageIcon::Exclamation);
  frontEnd.MessageBox("Serial setting failed", "Error", MessageIcon::None);
  EXPECT_EQ(shown, (std::vector<std::string>{"Kestrelink|Error\n\n'report.txt' cannot be read",
                                             "Kestrelink|x.bin\n  is read only.\nCan't write file.",
                                             "Error|Serial setting failed"}));
  EXPECT_EQ(focusBack, 3);
}

}  // namespace
}  // namespace kestrel::ui
