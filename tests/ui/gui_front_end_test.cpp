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

// The box for a folder that cannot be opened says which and why in words: no error
// numbers, no source names or lines.
TEST(GuiFrontEnd, FolderErrorBoxSaysWhichAndWhy) {
  GuiFrontEnd frontEnd;
  std::string shown;
  frontEnd.setMessageHook(
      [&](const std::string& text, const std::string& caption, MessageIcon icon) {
        shown = caption + "|" + text + (icon == MessageIcon::Exclamation ? "|!" : "");
      });
  ShowFolderError(frontEnd, std::make_error_code(std::errc::permission_denied), "/home/inbox");
  EXPECT_EQ(shown,
            "Folder cannot be opened|The folder /home/inbox cannot be opened: permission denied: "
            "you may not open it.|!");
  // A folder name's controls are shown escaped; a gone folder says so.
  ShowFolderError(frontEnd, std::make_error_code(std::errc::no_such_file_or_directory),
                  "/home/in\x1b[2Jbox");
  EXPECT_EQ(shown,
            "Folder cannot be opened|The folder /home/in\\x1b[2Jbox cannot be opened: it is no "
            "longer there (deleted or moved?).|!");
}

// Texts and given captions stay as they are; a blank caption is the application's
// title, and the window has the keyboard back after each box.
TEST(GuiFrontEnd, BoxesKeepTheirTextsAndGiveTheFocusBack) {
  GuiFrontEnd frontEnd;
  int focusBack = 0;
  frontEnd.restoreFocus = [&] { ++focusBack; };
  std::vector<std::string> shown;
  frontEnd.setMessageHook([&](const std::string& text, const std::string& caption, MessageIcon) {
    shown.push_back(caption + "|" + text);
  });
  frontEnd.MessageBox("x.bin\n  is read only.\nCan't write file.", "  ", MessageIcon::Exclamation);
  frontEnd.MessageBox("Serial setting failed", "Error", MessageIcon::None);
  EXPECT_EQ(shown, (std::vector<std::string>{"Kestrelink|x.bin\n  is read only.\nCan't write file.",
                                             "Error|Serial setting failed"}));
  EXPECT_EQ(focusBack, 2);
}

}  // namespace
}  // namespace kestrel::ui
