// The words the window shows for what the engine reports in types: the statuses of a
// running transfer, how each file ended, and why a transfer failed, in the user's
// language (tr(), context kestrel::ui::TransferWords). The engine's protocol detail
// texts (frame names) are never shown from here; its reasons about a file are, phrase
// by phrase in the user's language (engine/file_words.h, context kestrel::FileWords).
//
// Functions of their arguments (and, for an unreadable file, of the file on disk);
// user-interface thread, where the translators are installed.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <filesystem>

#include "engine/transfer.h"

namespace kestrel::ui {

class TransferWords {
  Q_DECLARE_TR_FUNCTIONS(kestrel::ui::TransferWords)

 public:
  // The progress dialog's status line for a status of the running transfer ("Waiting for
  // data", "Resending from byte 1,024"). receiving: the dialog's side.
  static QString status(const TransferStatus& status, bool receiving);
  // The status line while data flows.
  static QString dataFlowing(bool receiving);
  // The dialog's line until the first file starts.
  static QString waitingForPartner(bool receiving);

  // The transfer log's words for how one file ended.
  static QString fileOutcome(const FileReport& report, bool receiving);

  // The failure box of a transfer that ended without doing its work: its title and its
  // text (what happened and why, naming the file). partnerAnswered: whether the partner
  // took part at all (a sender that no receiver ever answered says so).
  struct Box {
    QString title;
    QString text;
  };
  static Box failure(const TransferResult& result, bool receiving, bool partnerAnswered);
  // A receive that no sender started within its wait.
  static Box noSender();
  // A received or sent batch that ended with files left out: one box naming them (files
  // left out for their names by the sender's request or the user's rule are not named;
  // the box is empty when nothing else is left).
  static Box filesNotDone(const TransferResult& result, bool receiving);

  // Why a file cannot be read, found by trying to open it now: "permission denied: you
  // may not read it", "it is no longer there". Empty when it opens.
  static QString readProblem(const std::filesystem::path& file);
  // Why files cannot be written into a folder, found by looking at it now; empty when
  // they can.
  static QString folderWriteProblem(const std::filesystem::path& folder);
};

}  // namespace kestrel::ui
