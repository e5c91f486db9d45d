// The window application's side of the front-end hooks: the port set-up's message
// boxes and line watch, and the window's own boxes (a failed transfer, a folder that
// cannot be listed).
//
// Owned by the application object; lives as long as the main window. MessageBox may be
// called from any thread: off the user-interface thread it is carried out there while
// the caller waits for the answer.
#pragma once

#include <QObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "engine/session_context.h"

namespace kestrel::ui {

class GuiFrontEnd : public QObject, public FrontEnd {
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

  // Every box has the application's title as its caption when the given one is blank,
  // and a failed transfer's bare "Error" gets the reason beneath it (explainError).
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void setMessageHook(MessageHook hook) { hook_ = std::move(hook); }
  // Set by the main window: why the running transfer failed, naming the file; and the
  // window taking the keyboard back after a box. UI thread.
  std::function<std::string()> explainError;
  std::function<void()> restoreFocus;

 private:
  void showOnUiThread(const std::string& text, const std::string& caption, MessageIcon icon);
  MessageHook hook_;
};

// The tree's and list's file-system error box: caption "An %d error occured." with the
// host's error number, text "Generic, Line=%d, File=%s", then a line in words that
// names the folder (its host path, controls escaped) and what is wrong with it.
void ShowFileSystemError(FrontEnd& frontEnd, int line, const std::error_code& error,
                         const std::filesystem::path& folder);
// That line: "The folder /x cannot be listed: it is no longer there."
std::string FolderProblemText(const std::filesystem::path& folder, const std::error_code& error);

}  // namespace kestrel::ui
