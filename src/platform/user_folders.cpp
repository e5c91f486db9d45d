/*
 * Works out the user's host folders from the environment, the XDG base-directory variables and the
 * user-dirs.dirs file, falling back to fixed paths below the home folder. HomeFolder is the base
 * the other functions build on; ConfigHome also locates user-dirs.dirs, which userDir scans for
 * the documents and desktop entries. Nothing is cached: each call reads the environment and the
 * file again. PersonalFolderPath then tries the documents and home folders against a FileSystem's
 * root.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/file_system.h"

namespace kestrel {
namespace {

// An unset variable and one whose value does not start with '/' both give "", so the caller falls
// back to its default; XDG_CONFIG_HOME=cfg, for example, is ignored.
std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return "";
  return v;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One entry of user-dirs.dirs: NAME="$HOME/sub" or NAME="/abs". Empty when absent.
std::string userDir(const char* key) {
  std::ifstream in(ConfigHome() + "/user-dirs.dirs");
  std::string line, prefix = std::string(key) + "=\"";
  std::string found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // Only lines that begin, after blanks, with exactly KEY=" count, so a commented-out line
    // starting with '#' never matches.
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    size_t open = start + prefix.size();
    size_t close = line.find('"', open);
    if (close == std::string::npos) continue;
    std::string value = line.substr(open, close - open);
    // With home "/home/u", "$HOME/Docs/" becomes "/home/u/Docs"; trailing slashes are then
    // trimmed, but a lone "/" is kept.
    if (value.compare(0, 5, "$HOME") == 0) value = HomeFolder() + value.substr(5);
    else if (value.empty() || value[0] != '/') continue;  // only these two forms are valid
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    found = value;  // the last assignment wins, as in a shell
  }
  return found;
}

}  // namespace

std::string HomeFolder() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return pw->pw_dir;
  // Reached when neither $HOME nor the password entry gives an absolute path.
  return "/";
}

std::string ConfigHome() {
  std::string v = absoluteEnv("XDG_CONFIG_HOME");
  return v.empty() ? HomeFolder() + "/.config" : v;
}

std::string StateHome() {
  std::string v = absoluteEnv("XDG_STATE_HOME");
  return v.empty() ? HomeFolder() + "/.local/state" : v;
}

std::string ConfigFolder() { return ConfigHome() + "/Marrowfield/Kestrelink"; }
std::string StateFolder() { return StateHome() + "/Marrowfield/Kestrelink"; }

std::string DocumentsFolder() {
  std::string d = userDir("XDG_DOCUMENTS_DIR");
  return d.empty() ? HomeFolder() + "/Documents" : d;
}

std::string DesktopFolder() {
  std::string d = userDir("XDG_DESKTOP_DIR");
  return d.empty() ? HomeFolder() + "/Desktop" : d;
}

std::string PersonalFolderPath(const FileSystem& fs) {
  // Documents first, then home. A candidate is taken only when below gives a non-empty path and
  // the host folder exists as a directory.
  for (const std::string& host : {DocumentsFolder(), HomeFolder()}) {
    std::error_code error;
    const std::filesystem::path folder = fs.below(host, error);
    if (!folder.empty() && isFolder(host)) return folder.string();
  }
  return fs.root().string();
}

}  // namespace kestrel
