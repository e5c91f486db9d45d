/*
 * Turns the engine's typed reports (statuses, file outcomes and transfer failures) into texts
 * translated through tr() in the TransferWords context. Every text that comes from outside, such
 * as names, paths and engine details, passes through shown, which escapes control characters. The
 * engine's reasons about a file are translated phrase by phrase by TranslateFileWords, using a
 * callback into the kestrel::FileWords context. readProblem and folderWriteProblem probe the file
 * system at the moment of the call and map errno to plain words through errnoWords; fileOutcome
 * and failure use readProblem for source files that cannot be read, and filesNotDone builds its
 * list from fileOutcome.
 */
#include "ui/transfer_words.h"

#include <QCoreApplication>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/file_words.h"
#include "platform/printable_text.h"
#include "ui/display_texts.h"

namespace kestrel::ui {
namespace {

QString shown(const std::string& hostText) {
  // A partner's name may hold control characters: shown escaped, never as they are.
  return QString::fromUtf8(EscapeControls(hostText));
}

// Grouped digits for byte positions and sizes.
QString number(int64_t n) { return QString::fromStdString(GroupedNumber(n)); }

// Only the last path component is shown, escaped like any other host text.
QString fileName(const std::filesystem::path& path) { return shown(path.filename().string()); }

// The engine's words about a file, each phrase the catalogue knows in the user's
// language.
QString engineReason(const std::string& reason) {
  // Each phrase TranslateFileWords hands over is looked up in the kestrel::FileWords context; the
  // assembled result is escaped afterwards.
  return shown(TranslateFileWords(reason, [](const char* phrase) {
    return QCoreApplication::translate("kestrel::FileWords", phrase).toStdString();
  }));
}

// Several errno values share one wording; any value not listed gets the generic refusal.
QString errnoWords(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return TransferWords::tr("permission denied");
    case ENOENT:
    case ENOTDIR: return TransferWords::tr("it is no longer there");
    case EISDIR: return TransferWords::tr("it is a folder");
    case EROFS: return TransferWords::tr("the disk is read-only");
    case ENOSPC:
    case EDQUOT: return TransferWords::tr("the disk is full");
    case EIO: return TransferWords::tr("the disk reported an error");
    default: return TransferWords::tr("the system refused it");
  }
}

}  // namespace

// Kinds with fixed wording return at once; only Message falls through to the engine's detail text
// below the switch.
QString TransferWords::status(const TransferStatus& s, bool receiving) {
  using Kind = TransferStatus::Kind;
  switch (s.kind) {
    case Kind::SessionStarted: return receiving ? tr("Receive started") : tr("Send started");
    case Kind::WaitingForPartner: return waitingForPartner(receiving);
    case Kind::WaitingForData: return tr("Waiting for data");
    case Kind::DataFlowing: return dataFlowing(receiving);
    case Kind::Repositioned:
      // A negative position means the byte is not known, so the wording leaves it out; position
      // 1024 on the receiving side names byte 1024 in grouped digits.
      if (s.position < 0) return receiving ? tr("Asked for data again") : tr("Resending data");
      return receiving ? tr("Asked for data again from byte %1").arg(number(s.position))
                       : tr("Resending from byte %1").arg(number(s.position));
    case Kind::FileProblem:
      return receiving ? tr("A file could not be saved (the transfer log says why)")
                       : tr("A file could not be sent (the transfer log says why)");
    case Kind::Resuming:
      return s.position >= 0
                 ? tr("Resuming the interrupted file from byte %1").arg(number(s.position))
                 : tr("Resuming the interrupted file");
    case Kind::LineDiagnostic: return tr("Errors on the line, recovering");
    case Kind::NoSender: return tr("No sender started");
    case Kind::SessionEnded: return receiving ? tr("Receive finished") : tr("Send finished");
    case Kind::Message: break;
  }
  // Anything else is the engine's own words, without the marker that tells a repeated
  // message from the one before.
  std::string text = s.detail;
  // The size check keeps compare in range; "Retrying _" becomes "Retrying", while a text of one
  // character is left as it is.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, " _") == 0) text.resize(text.size() - 2);
  return shown(text);
}

QString TransferWords::dataFlowing(bool receiving) {
  return receiving ? tr("Receiving data") : tr("Sending data");
}

QString TransferWords::waitingForPartner(bool receiving) {
  return receiving ? tr("Waiting for the sender") : tr("Waiting for the receiver");
}

QString TransferWords::fileOutcome(const FileReport& r, bool receiving) {
  switch (r.outcome) {
    case FileOutcome::Stored:
      // What became of a file that had the name comes after it.
      switch (r.existing) {
        case ExistingFileAction::Replaced:
          return tr("saved as %1, replacing the file that was there").arg(shown(r.path.string()));
        case ExistingFileAction::Appended: return tr("appended to %1").arg(shown(r.path.string()));
        case ExistingFileAction::KeptBoth:
          return tr("saved as %1 beside the file that has its name").arg(shown(r.path.string()));
        case ExistingFileAction::None:
        case ExistingFileAction::Skipped: break;
      }
      return tr("saved as %1").arg(shown(r.path.string()));
    case FileOutcome::Incomplete:
      return tr("saved incomplete as %1: %2").arg(shown(r.path.string()), engineReason(r.reason));
    case FileOutcome::Sent: return tr("sent, the receiver took it");
    case FileOutcome::Skipped:
      // A file skipped by the existing-file rule says so, whichever side is reporting.
      if (r.existing == ExistingFileAction::Skipped)
        return tr("not saved: the file of that name is kept");
      // Only the sending side probes its source path now; if the file opens, the engine's own
      // reason is used instead.
      if (!receiving && !r.path.empty()) {
        const QString why = readProblem(r.path);
        if (!why.isEmpty()) return tr("not sent: cannot be read (%1)").arg(why);
      }
      return (receiving ? tr("not saved: %1") : tr("not sent: %1")).arg(engineReason(r.reason));
    case FileOutcome::Failed:
      // An empty reason means the engine gave none, which is read as the transfer breaking off.
      if (r.reason.empty()) return tr("failed: the transfer broke off");
      return tr("failed: %1").arg(engineReason(r.reason));
  }
  // Reached only for an outcome value outside the listed cases.
  return QString();
}

TransferWords::Box TransferWords::failure(const TransferResult& result, bool receiving,
                                          bool partnerAnswered) {
  using Kind = TransferFailure::Kind;
  const TransferFailure& f = result.failure;
  Box box;
  box.title = receiving ? tr("Receive failed") : tr("Send failed");
  // Name of the failing file, or empty when the engine gave no path.
  const QString file = fileName(f.file);
  // Where in the file the line gave out, when the engine knows it.
  const QString where =
      f.position >= 0 && !file.isEmpty()
          ? tr(" The last byte confirmed was %1 of “%2”.").arg(number(f.position), file)
          : QString();
  switch (f.kind) {
    case Kind::PartnerCancelled:
      box.text = receiving ? tr("The sender cancelled the transfer.")
                           : tr("The receiver cancelled the transfer.");
      break;
    case Kind::PartnerSilent:
      // Only a sender that no receiver ever answered gets the advice to start rz; a receiver, or a
      // sender whose partner answered and then fell silent, gets the stopped wording.
      if (!receiving && !partnerAnswered)
        box.text =
            tr("No receiver answered. Start the receiving program on the other side "
               "(for example rz) and try again.");
      else
        box.text = (receiving ? tr("The sender stopped sending.")
                              : tr("The receiver stopped answering.")) +
                   where;
      break;
    case Kind::PartnerClosed:
      box.text = (receiving ? tr("The sender closed its end of the line (its program ended or "
                                 "was killed).")
                            : tr("The receiver closed its end of the line (its program ended or "
                                 "was killed).")) +
                 where;
      break;
    case Kind::LineErrors:
      box.text = tr("There were too many errors on the serial line. Check the cable, or try a "
                    "lower speed or a handshake.") +
                 where;
      break;
    case Kind::PortLost:
      box.text = tr("The serial device went away (was its adapter unplugged?).");
      break;
    case Kind::DiskFull:
      box.text = file.isEmpty() ? tr("The disk is full.")
                                : tr("The disk is full: “%1” could not be saved.").arg(file);
      break;
    case Kind::WriteError:
      box.text = file.isEmpty() ? tr("A received file could not be written to the disk.")
                                : tr("“%1” could not be written to the disk.").arg(file);
      break;
    case Kind::FileUnreadable: {
      // The file is probed again now; if it opens, the wording says it could not be read to its
      // end.
      QString why = readProblem(f.file);
      if (why.isEmpty()) why = tr("it could not be read to its end");
      box.text = tr("“%1” cannot be read: %2.").arg(file, why);
      break;
    }
    case Kind::FileNotStored:
      box.text = tr("A file was received but could not be saved under its name in the folder.");
      break;
    case Kind::LogUnavailable:
      box.text =
          tr("The receive log could not be created in your state folder, so nothing was "
             "received.");
      break;
    case Kind::Protocol:
      box.text = receiving ? tr("The sender did not keep to the protocol; the transfer was "
                                "stopped.")
                           : tr("The receiver did not keep to the protocol; the transfer was "
                                "stopped.");
      break;
    case Kind::Cancelled: box.text = tr("The transfer was cancelled."); break;
    // None reaches this box only when the transfer failed without a kind set.
    case Kind::None: box.text = tr("The transfer stopped on an unexpected error."); break;
  }
  return box;
}

TransferWords::Box TransferWords::noSender() {
  return {tr("Nothing received"),
          tr("No sender started. Start the sending program on the other side (for example "
             "sz) first, then choose Receive.")};
}

// Lists only files that were skipped, failed or incomplete; stored and sent files never appear.
TransferWords::Box TransferWords::filesNotDone(const TransferResult& result, bool receiving) {
  QStringList lines;
  for (const FileReport& r : result.files) {
    if (r.outcome != FileOutcome::Skipped && r.outcome != FileOutcome::Failed &&
        r.outcome != FileOutcome::Incomplete)
      continue;
    // A file left out for its name was the sender's or the user's own choice.
    if (r.existing == ExistingFileAction::Skipped) continue;
    lines << QStringLiteral("• ") + shown(r.name) + QStringLiteral(": ") +
                 fileOutcome(r, receiving);
  }
  Box box;
  // With nothing to list, both title and text stay empty, which tells the caller that no box is
  // needed.
  if (lines.isEmpty()) return box;
  box.title = receiving ? tr("Files not saved") : tr("Files not sent");
  box.text =
      (receiving ? tr("These files could not be saved:") : tr("These files could not be sent:")) +
      QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
  return box;
}

QString TransferWords::readProblem(const std::filesystem::path& file) {
  if (file.empty()) return QString();
  // Opens read-only just to test access, so nothing is read. O_NONBLOCK keeps a FIFO or device
  // from blocking, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return QString();
  }
  // errno is read straight after the failed open, before any other call can change it.
  return errnoWords(errno);
}

QString TransferWords::folderWriteProblem(const std::filesystem::path& folder) {
  // Creating a file needs write permission on the folder and search permission to reach it;
  // access() checks both with the real user and group IDs.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return QString();
  return errnoWords(errno);
}

}  // namespace kestrel::ui
