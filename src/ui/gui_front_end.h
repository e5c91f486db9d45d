// The window application's side of the front-end hooks: the port set-up's reports (said
// in message boxes, in the user's language) and line watch, and the window's own boxes
// (a failed transfer, a folder that cannot be listed).
//
// Owned by the application object; lives as long as the main window. MessageBox may be
// called from any thread: off the user-interface thread it is carried out there while
// the caller waits for the answer.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "engine/session_context.h"
#include "port_setup/port_setup.h"

namespace kestrel::ui {

class GuiFrontEnd : public QObject, public FrontEnd, public StartupReport {
  Q_OBJECT

 public:
  // Replaces the real message box, for tests and screenshots. Called on the
  // user-interface thread.
  using MessageHook =
      std::function<void(const std::string& text, const std::string& caption, MessageIcon icon)>;

  explicit GuiFrontEnd(QObject* parent = nullptr) : QObject(parent) {}

  void StartLineWatch() override;
  void StopLineWatch() override;
  // The main window's timer control; set by the main window.
  std::function<void()> startLineWatch, stopLineWatch;

  // Every box has the application's title as its caption when the given one is blank.
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void setMessageHook(MessageHook hook) { hook_ = std::move(hook); }
  // Set by the main window: the window taking the keyboard back after a box. UI thread.
  std::function<void()> restoreFocus;

  // The port set-up's reports, on the user-interface thread. The warnings about the
  // settings file are gathered and shown in one box: by a refusal that follows them, or
  // by showSettingsWarnings once start-up is over.
  void openFailed(const OpenFailure& failure) override;
  void settingsWarning(const std::string& file, const SettingsWarning& warning) override;
  void settingsRefused(const LineApplyResult& refusal) override;
  void showSettingsWarnings();

 private:
  void showOnUiThread(const std::string& text, const std::string& caption, MessageIcon icon);
  MessageHook hook_;
  QStringList settingsWarnings_;
};

// The tree's and list's box for a folder that cannot be opened: caption "Folder cannot
// be opened", and the folder (its host path, controls escaped) with what is wrong with
// it, in the user's language. UI thread.
void ShowFolderError(FrontEnd& frontEnd, const std::error_code& error,
                     const std::filesystem::path& folder);
// That text: "The folder /x cannot be opened: it is no longer there (deleted or moved?)."
QString FolderProblemText(const std::filesystem::path& folder, const std::error_code& error);

}  // namespace kestrel::ui
