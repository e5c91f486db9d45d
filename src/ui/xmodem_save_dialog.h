// XmodemSaveDialog: asked when the user starts an XMODEM receive. XMODEM carries no file
// name (nor a length), so the user names the file the data go to: a save-file dialog
// opening in the receive folder with the name used last ("xmodem.bin" at first).
//
// The file must lie in a folder below the root Kestrelink shows that takes new files
// (target() says why not); everything else about the name (a folder or a link in the
// way, a name too long) is the receiver's to refuse, as for any received name. A name
// already taken is not asked about here: the window's rule for existing files decides,
// as for the files of a ZMODEM or YMODEM batch.
//
// Modal over the main window. UI thread only.
#pragma once

#include <QFileDialog>

#include <filesystem>
#include <string>

namespace kestrel {
class FileSystem;
}

namespace kestrel::ui {

class XmodemSaveDialog : public QFileDialog {
  Q_OBJECT

 public:
  static constexpr const char* kFirstName = "xmodem.bin";

  XmodemSaveDialog(const FileSystem& fs, const std::filesystem::path& folder, const QString& name,
                   QWidget* parent);

  // Where the chosen file goes: its folder (a host path below the root) and its name;
  // problem, in words, when it cannot go there (then folder and name are empty).
  struct Target {
    std::filesystem::path folder;
    std::string name;
    QString problem;
  };
  // The file chosen (after an accepted exec()).
  Target target() const;
  // The same rules for any host path the user chose.
  static Target check(const FileSystem& fs, const QString& chosen);

 private:
  const FileSystem& fs_;
};

}  // namespace kestrel::ui
