/*
 * Builds a save-file dialog for an XMODEM receive, opening in the given folder with the last name
 * or kFirstName selected. After the dialog is accepted, target() passes the first selected path to
 * the static check, which anyone can apply to any chosen path. check turns down names that are not
 * files, folders outside fs.root(), and folders that cannot take new files. Only on success does
 * it fill in folder and name.
 */
#include "ui/xmodem_save_dialog.h"

#include <QFile>
#include <QFileInfo>

#include "platform/file_system.h"
#include "ui/transfer_words.h"

namespace kestrel::ui {

namespace {

// Decodes host path bytes with Qt's file-name encoding, the reverse of the encodeName used in
// check.
QString shown(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

}  // namespace

XmodemSaveDialog::XmodemSaveDialog(const FileSystem& fs, const std::filesystem::path& folder,
                                   const QString& name, QWidget* parent)
    : QFileDialog(parent, tr("Save the XMODEM file as"), shown(folder)), fs_(fs) {
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  // A name already taken is the window's rule for existing files to settle, once the
  // data have come; asking here as well would ask twice.
  setOption(QFileDialog::DontConfirmOverwrite, true);
  // An empty name falls back to kFirstName.
  selectFile(name.isEmpty() ? QString(kFirstName) : name);
  // The accept button says Receive, since accepting starts the receive.
  setLabelText(QFileDialog::Accept, tr("&Receive"));
}

XmodemSaveDialog::Target XmodemSaveDialog::target() const {
  const QStringList chosen = selectedFiles();
  return check(fs_, chosen.isEmpty() ? QString() : chosen.first());
}

XmodemSaveDialog::Target XmodemSaveDialog::check(const FileSystem& fs, const QString& chosen) {
  Target t;
  const QFileInfo info(chosen);
  // Turns the absolute path into host bytes; a relative choice is resolved by QFileInfo.
  const std::filesystem::path file = QFile::encodeName(info.absoluteFilePath()).toStdString();
  const std::filesystem::path folder = file.parent_path();
  const std::string name = file.filename().string();
  // Rejects an empty choice, ".", "..", and any path that is an existing folder.
  if (chosen.isEmpty() || name.empty() || name == "." || name == ".." || info.isDir()) {
    t.problem = tr("Choose a file name, not a folder.");
    return t;
  }
  std::error_code error;
  // An empty result from fs.below means the folder is not under fs.root().
  if (fs.below(folder, error).empty()) {
    t.problem = tr("%1 is not below the folder Kestrelink shows (%2); choose a folder inside it.")
                    .arg(shown(folder), shown(fs.root()));
    return t;
  }
  if (const QString why = TransferWords::folderWriteProblem(folder); !why.isEmpty()) {
    t.problem = tr("Files cannot be saved in the folder %1: %2.").arg(shown(folder), why);
    return t;
  }
  t.folder = folder;
  t.name = name;
  return t;
}

}  // namespace kestrel::ui
