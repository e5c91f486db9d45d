/*
 * Writes the receive log. open makes the missing folders and a fresh file, put writes raw noise
 * bytes, and note writes whole lines. The last byte written is tracked so that a note always
 * starts on a new line; put and note do nothing while no file is open.
 */
#include "engine/receive_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/user_folders.h"

namespace kestrel {
namespace {

// mkdir -p for the folders above the log; the state folder is private to the user.
bool makeParents(const std::string& path, std::string& error) {
  // The search starts at index 1, so "/a/b/rzlog.txt" makes "/a" then "/a/b" and never the file
  // itself.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    // A folder that is already there is accepted as it stands.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      error = folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReceiveLog::open(const std::string& hostPath) {
  close();
  error_.clear();
  if (hostPath.empty()) {
    error_ = "no folder for the receive log (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  if (!makeParents(hostPath, error_)) return false;
  int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = hostPath + ": " + std::strerror(errno);
    return false;
  }
  // Treated as a line end, so a first note gets no blank line before it.
  last_ = '\n';
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    error_ = hostPath + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  return true;
}

void ReceiveLog::note(const std::string& text) {
  if (!file_) return;
  // After noise such as "abc", a newline is put first, so the note does not run on from it.
  if (last_ != '\n') std::fputc('\n', file_);
  std::fputs(text.c_str(), file_);
  std::fputc('\n', file_);
  last_ = '\n';
}

void ReceiveLog::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

std::string ReceiveLog::DefaultPath() {
  std::string folder = StateFolder();
  return folder.empty() ? std::string() : folder + "/" + kFileName;
}

}  // namespace kestrel
