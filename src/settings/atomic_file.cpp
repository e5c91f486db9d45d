/*
 * Replaces a file whole. FolderOf and MakeFolders make sure its folder exists, and writeAll puts
 * the text into a mkostemp sibling while applying the test byte budget. That sibling is then
 * fsynced, renamed over the target, and the folder fsynced.
 */
#include "settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel {
namespace {

// A negative budget means no limit; otherwise writes are capped by it and, once it is spent, fail
// with ENOSPC: a budget of 10 with 25 bytes writes 10, then fails.
bool writeAll(int fd, const char* data, size_t size, long& budget) {
  while (size > 0) {
    size_t chunk = size;
    if (budget >= 0 && long(chunk) > budget) chunk = size_t(budget);
    if (chunk == 0) {
      errno = ENOSPC;
      return false;
    }
    ssize_t n = ::write(fd, data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
    if (budget >= 0) budget -= n;
  }
  return true;
}

std::error_code lastError() {
  return std::error_code(errno ? errno : EIO, std::generic_category());
}

}  // namespace

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat st {};
  // An existing non-folder fails the whole call; EEXIST from mkdir below is accepted when the
  // folder appeared meanwhile.
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
    return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::error_code WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode,
                                    long failAfterBytes) {
  const std::string folder = FolderOf(path);
  // Cleared so that a failure that sets no errno, such as an existing non-folder, reports EIO
  // through lastError.
  errno = 0;
  if (!MakeFolders(folder)) return lastError();
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return lastError();
  fchmod(fd, mode);
  long budget = failAfterBytes;
  bool ok = writeAll(fd, text.data(), text.size(), budget) && fsync(fd) == 0;
  std::error_code error = ok ? std::error_code() : lastError();
  // A close error is recorded only when nothing failed before, so the first cause is the one
  // returned.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = lastError();
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = lastError();
  }
  if (!ok) {
    unlink(temp.c_str());
    return error;
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kestrel
