#include "ui/gui_front_end.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>

#include "ui/ids.h"

namespace kestrel::ui {
namespace {

bool onUiThread(const QObject* o) { return QThread::currentThread() == o->thread(); }

}  // namespace

void GuiFrontEnd::StartLineWatch() {
  if (!onUiThread(this)) {
    QMetaObject::invokeMethod(this, [this] { StartLineWatch(); }, Qt::QueuedConnection);
    return;
  }
  if (startLineWatch) startLineWatch();
}

void GuiFrontEnd::StopLineWatch() {
  if (!onUiThread(this)) {
    QMetaObject::invokeMethod(this, [this] { StopLineWatch(); }, Qt::QueuedConnection);
    return;
  }
  if (stopLineWatch) stopLineWatch();
}

void GuiFrontEnd::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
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

void GuiFrontEnd::showOnUiThread(const std::string& text, const std::string& caption, MessageIcon icon) {
  if (hook_) {
    hook_(text, caption, icon);
    return;
  }
  QMessageBox box(icon == MessageIcon::Exclamation   ? QMessageBox::Warning
                  : icon == MessageIcon::Information ? QMessageBox::Information
                                                     : QMessageBox::NoIcon,
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void ShowFileSystemError(FrontEnd& frontEnd, int line, long errorCode) {
  char caption[64];
  char text[128];
  std::snprintf(caption, sizeof caption, "An %ld error occured.", errorCode);
  std::snprintf(text, sizeof text, "Generic, Line=%d, File=%s", line, kTreeSourceName);
  frontEnd.MessageBox(text, caption, MessageIcon::Exclamation);
}

}  // namespace kestrel::ui
