// The user's folders on the host: configuration, state, documents, desktop, home.
// Each reads the environment when called (XDG base directories and user-dirs.dirs), so
// tests set the variables before the call. Thread-safe as far as getenv is.
#pragma once

#include <string>

namespace kestrel {

class FileSystem;

// The user's home folder: $HOME, else the password database; "/" when neither.
std::string HomeFolder();
// $XDG_CONFIG_HOME, default ~/.config (a relative value is ignored, as XDG says).
std::string ConfigHome();
// $XDG_STATE_HOME, default ~/.local/state.
std::string StateHome();
// The program's own folders below them: ".../Marrowfield/Kestrelink".
std::string ConfigFolder();
std::string StateFolder();
// XDG_DOCUMENTS_DIR and XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME"
// expanded); else ~/Documents and ~/Desktop. The folder need not exist.
std::string DocumentsFolder();
std::string DesktopFolder();

// The user's personal folder below the file system's root, as a host path: the documents
// folder when it exists and lies below the root, else the home folder under the same
// condition, else the root. (A string, so that this header, which the settings code
// includes, brings no <filesystem> and its std::quoted along.)
std::string PersonalFolderPath(const FileSystem& fs);

}  // namespace kestrel
