/*
 * Carries out the front end's requests on the object's own thread. Line-watch starts and stops
 * from other threads are posted there without waiting. A message box from another thread blocks
 * the caller until the box is answered. Settings-file warnings are gathered in settingsWarnings_
 * and shown together in one box, either just before a refusal or when showSettingsWarnings is
 * called. Folder errors are turned into a translated sentence and shown through the same
 * MessageBox.
 */
#include "ui/gui_front_end.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "dialogs/port_words.h"
#include "platform/file_system.h"
#include "platform/printable_text.h"
#include "ui/ids.h"

namespace kestrel::ui {
namespace {

// Compares the calling thread with the object's thread affinity, not with the application's main
// thread.
bool onUiThread(const QObject* o) { return QThread::currentThread() == o->thread(); }

}  // namespace

void GuiFrontEnd::StartLineWatch() {
  if (!onUiThread(this)) {
    // Re-posts the same call; once on the user-interface thread it takes the other branch. The
    // caller does not wait, and nothing runs if startLineWatch is unset.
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
  // Called directly here, because a blocking queued call made from the object's own thread would
  // deadlock.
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

void GuiFrontEnd::showOnUiThread(const std::string& text, const std::string& givenCaption,
                                 MessageIcon icon) {
  // An empty caption or one made only of spaces counts as blank, since find_first_not_of finds
  // nothing in either.
  const bool blankCaption = givenCaption.find_first_not_of(' ') == std::string::npos;
  const std::string caption = blankCaption ? std::string(kApplicationTitle) : givenCaption;
  if (hook_) {
    hook_(text, caption, icon);
  } else {
    // Exclamation maps to a warning icon and Information to an information icon; any other icon
    // shows the box with no icon.
    QMessageBox box(icon == MessageIcon::Exclamation   ? QMessageBox::Warning
                    : icon == MessageIcon::Information ? QMessageBox::Information
                                                       : QMessageBox::NoIcon,
                    QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
  }
  // Runs after the hook as well as after a real box.
  if (restoreFocus) restoreFocus();
}

void GuiFrontEnd::openFailed(const OpenFailure& failure) {
  MessageBox(PortWords::openFailure(failure).toStdString(),
             tr("Serial line not available").toStdString(), MessageIcon::Exclamation);
}

void GuiFrontEnd::settingsWarning(const std::string& file, const SettingsWarning& warning) {
  settingsWarnings_ << PortWords::settingsWarning(QString::fromStdString(file), warning);
}

void GuiFrontEnd::settingsRefused(const LineApplyResult& refusal) {
  // Warnings gathered so far appear in their own box before the refusal.
  showSettingsWarnings();
  MessageBox(PortWords::refusals(refusal).toStdString(), tr("Setting refused").toStdString(),
             MessageIcon::Exclamation);
}

void GuiFrontEnd::showSettingsWarnings() {
  if (settingsWarnings_.isEmpty()) return;
  const QString text = settingsWarnings_.join(QLatin1Char('\n'));
  // Cleared after joining, so each warning is shown once; the next call with nothing gathered
  // shows no box.
  settingsWarnings_.clear();
  MessageBox(text.toStdString(), tr("Settings").toStdString(), MessageIcon::Exclamation);
}

QString FolderProblemText(const std::filesystem::path& folder, const std::error_code& error) {
  QString why;
  // Comparing with std::errc matches by error condition, so a platform's own error codes for these
  // cases fall into the same branches.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    why = GuiFrontEnd::tr("it is no longer there (deleted or moved?)");
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    why = GuiFrontEnd::tr("permission denied: you may not open it");
  } else if (error == std::errc::too_many_symbolic_link_levels) {
    why = GuiFrontEnd::tr("its links lead round in a circle");
  } else {
    why = GuiFrontEnd::tr("the system refused to list it");
  }
  return GuiFrontEnd::tr("The folder %1 cannot be opened: %2.")
      .arg(QString::fromUtf8(EscapeControls(folder.string())), why);
}

void ShowFolderError(FrontEnd& frontEnd, const std::error_code& error,
                     const std::filesystem::path& folder) {
  frontEnd.MessageBox(FolderProblemText(folder, error).toStdString(),
                      GuiFrontEnd::tr("Folder cannot be opened").toStdString(),
                      MessageIcon::Exclamation);
}

}  // namespace kestrel::ui
