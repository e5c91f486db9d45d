#include "ui/gui_front_end.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>

#include "platform/file_system.h"
#include "platform/printable_text.h"
#include "ui/ids.h"

namespace kestrel::ui {
namespace {

bool onUiThread(const QObject* o) { return QThread::currentThread() == o->thread(); }

}  // namespace

void GuiFrontEnd::StartLineWatch() {
  if (!onUiThread(this)) {
    QMetaObject::invokeMethod(
        this, [this] { StartLineWatch(); }, Qt::QueuedConnection);
    return;
  }
  if (startLineWatch) startLineWatch();
}

void GuiFrontEnd::StopLineWatch() {
  if (!onUiThread(this)) {
    QMetaObject::invokeMethod(
        this, [this] { StopLineWatch(); }, Qt::QueuedConnection);
    return;
  }
  if (stopLineWatch) stopLineWatch();
}

void GuiFrontEnd::MessageBox(const std::string& text, const std::string& caption,
                             MessageIcon icon) {
  if (onUiThread(this)) {
    showOnUiThread(text, caption, icon);
    return;
  }
  // The worker waits here until the user has answered; the user-interface thread keeps
  // running the progress dialog's event loop meanwhile, which shows the box.
  QMetaObject::invokeMethod(
      this, [this, text, caption, icon] { showOnUiThread(text, caption, icon); },
      Qt::BlockingQueuedConnection);
}

void GuiFrontEnd::showOnUiThread(const std::string& givenText, const std::string& givenCaption,
                                 MessageIcon icon) {
  const bool blankCaption = givenCaption.find_first_not_of(' ') == std::string::npos;
  const std::string caption = blankCaption ? std::string(kApplicationTitle) : givenCaption;
  std::string text = givenText;
  if (text == "Error" && explainError) {
    // The engine's text stays first; the reason follows.
    std::string why = explainError();
    if (!why.empty()) text += "\n\n" + why;
  }
  if (hook_) {
    hook_(text, caption, icon);
  } else {
    QMessageBox box(icon == MessageIcon::Exclamation   ? QMessageBox::Warning
                    : icon == MessageIcon::Information ? QMessageBox::Information
                                                       : QMessageBox::NoIcon,
                    QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
  }
  if (restoreFocus) restoreFocus();
}

std::string FolderProblemText(const std::filesystem::path& folder, const std::error_code& error) {
  std::string why;
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    why = "it is no longer there (deleted or moved?)";
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    why = "you may not read it";
  } else {
    why = error.message();
  }
  return "The folder " + EscapeControls(folder.string()) + " cannot be listed: " + why + ".";
}

void ShowFileSystemError(FrontEnd& frontEnd, int line, const std::error_code& error,
                         const std::filesystem::path& folder) {
  char caption[64];
  char text[128];
  std::snprintf(caption, sizeof caption, "An %d error occured.", error.value());
  std::snprintf(text, sizeof text, "Generic, Line=%d, File=%s", line, kTreeSourceName);
  frontEnd.MessageBox(std::string(text) + "\n\n" + FolderProblemText(folder, error), caption,
                      MessageIcon::Exclamation);
}

}  // namespace kestrel::ui
