#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel {

namespace {

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "kestrel.file"; }
  std::string message(int value) const override {
    switch (static_cast<FileError>(value)) {
      case FileError::OutsideRoot: return "lies outside the root folder";
    }
    return "unknown file error";
  }
};

FileTimePoint timePointOf(const struct timespec& ts) {
  using namespace std::chrono;
  return FileTimePoint(
      duration_cast<FileTimePoint::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

struct timespec timespecOf(FileTimePoint t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  auto whole = floor<seconds>(since);
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(whole.count());
  ts.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(since - whole).count());
  return ts;
}

EntryKind kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  return S_ISREG(mode) ? EntryKind::File : EntryKind::Other;
}

FileStatus statusOf(const struct stat& st) {
  FileStatus s;
  s.kind = kindOf(st.st_mode);
  s.readOnly = (st.st_mode & 0222) == 0;
  s.permissions = static_cast<uint32_t>(st.st_mode) & 07777u;
  s.size = uint64_t(st.st_size);
  s.lastWrite = timePointOf(st.st_mtim);
  return s;
}

// Whether `p` (lexically normal, absolute) is `base` or lies below it.
bool startsWith(const std::filesystem::path& p, const std::filesystem::path& base) {
  auto [end, rest] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  // A trailing separator of either path shows as an empty last component.
  return end == base.end() || (std::next(end) == base.end() && end->empty());
}

// Whether `p` is `base` or a path below it that is lexically normal already: no "." or
// ".." component and no doubled separator. This is what almost every path the program
// builds from the root looks like, and it is checked without taking the path apart
// (which allocates for every component: a receive asks this several times a file).
bool plainlyBelow(const std::string& p, const std::string& base) {
  if (base.empty() || base.front() != '/' || p.compare(0, base.size(), base) != 0) return false;
  if (p.size() == base.size()) return true;
  size_t i = base.size();
  if (base.back() == '/') --i;
  else if (p[i] != '/') return false;
  // Each separator from here on starts a component that must be neither empty (a
  // trailing separator aside), "." nor "..".
  for (; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    const size_t next = i + 1;
    if (next < p.size() && p[next] == '/') return false;
    const size_t end = p.find('/', next);
    const size_t length = (end == std::string::npos ? p.size() : end) - next;
    if ((length == 1 && p[next] == '.') || (length == 2 && p.compare(next, 2, "..") == 0))
      return false;
  }
  return true;
}

}  // namespace

const std::error_category& fileErrorCategory() {
  static const FileErrorCategory category;
  return category;
}

std::error_code make_error_code(FileError e) { return {static_cast<int>(e), fileErrorCategory()}; }

std::error_code errorFromErrno(int err) { return {err, std::generic_category()}; }

std::optional<uint32_t> ProcessUmask() {
  // Read, not set and set back: umask() would change it for every thread meanwhile.
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return std::nullopt;
  std::optional<uint32_t> mask;
  char line[256];
  while (!mask && std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) mask = value & 0777u;
  }
  std::fclose(f);
  return mask;
}

bool isDiskFull(const std::error_code& error) {
  return error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
         error == std::error_code(EDQUOT, std::generic_category());
}

// ---------------------------------------------------------------------------------------
// File

File::File(int fd) : fd_(fd), buffer_(new uint8_t[kBufferSize]) {}

std::unique_ptr<File> File::adopt(int fd) {
  if (fd < 0) return nullptr;
  return std::unique_ptr<File>(new File(fd));
}

bool File::fail(int err) {
  error_ = errorFromErrno(err);
  return false;
}

File::~File() {
  if (fd_ >= 0) close();
}

bool File::refill() {
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = true;
      return fail(errno);
    }
    bufferUsed_ = static_cast<int>(n);
    bufferPos_ = 0;
    return n > 0;
  }
}

int File::readByteSlow() {
  if (fd_ < 0) return -1;
  if (writing_ && !flushWrite()) return -1;
  writing_ = false;
  if (bufferPos_ >= bufferUsed_ && !refill()) return -1;
  ++position_;
  return buffer_[bufferPos_++];
}

int File::read(uint8_t* out, int count) {
  if (fd_ < 0 || count < 0) return -1;
  if (writing_) {
    if (!flushWrite()) return -1;
    writing_ = false;
  }
  int done = 0;
  while (done < count) {
    if (bufferPos_ < bufferUsed_) {
      int n = std::min(count - done, bufferUsed_ - bufferPos_);
      std::memcpy(out + done, buffer_.get() + bufferPos_, size_t(n));
      bufferPos_ += n;
      done += n;
      position_ += uint64_t(n);
      continue;
    }
    if (count - done >= kBufferSize) {
      // Large reads go straight into the caller's buffer, which leaves ours empty.
      bufferUsed_ = bufferPos_ = 0;
      ssize_t n = ::read(fd_, out + done, size_t(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed_ = true;
        fail(errno);
        return done > 0 ? done : -1;
      }
      if (n == 0) break;
      done += int(n);
      position_ += uint64_t(n);
      continue;
    }
    if (!refill()) {
      if (bufferUsed_ < 0 || failed_) return done > 0 ? done : -1;
      break;
    }
  }
  return done;
}

bool File::startWriting() {
  if (writing_) return true;
  if (bufferPos_ < bufferUsed_) {
    // Drop read-ahead: put the descriptor back where the caller is.
    if (::lseek(fd_, off_t(position_), SEEK_SET) < 0) return fail(errno);
  }
  bufferUsed_ = bufferPos_ = 0;
  writing_ = true;
  return true;
}

bool File::write(const uint8_t* data, int count) {
  if (fd_ < 0 || count < 0) return false;
  if (failed_) return false;  // a failed file accepts nothing more: its data is already lost
  if (!startWriting()) return false;
  while (count > 0) {
    if (bufferUsed_ == kBufferSize && !flushWrite()) return false;
    int n = std::min(count, kBufferSize - bufferUsed_);
    std::memcpy(buffer_.get() + bufferUsed_, data, size_t(n));
    bufferUsed_ += n;
    data += n;
    count -= n;
    position_ += uint64_t(n);
  }
  return true;
}

bool File::flushWrite() {
  int done = 0;
  while (done < bufferUsed_) {
    ssize_t n = ::write(fd_, buffer_.get() + done, size_t(bufferUsed_ - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      bufferUsed_ = 0;
      return fail(n < 0 ? errno : ENOSPC);
    }
    done += int(n);
  }
  bufferUsed_ = 0;
  return true;
}

bool File::flush() {
  if (fd_ < 0) return false;
  if (writing_) return flushWrite() && !failed_;
  return !failed_;
}

bool File::seek(uint64_t position) {
  if (fd_ < 0) return false;
  if (writing_) {
    if (!flushWrite()) return false;
    writing_ = false;
  } else {
    // The buffer holds the file from position_ - bufferPos_ to that plus bufferUsed_,
    // and the descriptor stands at its end: a place in it needs no host call.
    const uint64_t held = position_ - uint64_t(bufferPos_);
    if (position >= held && position - held <= uint64_t(bufferUsed_)) {
      bufferPos_ = int(position - held);
      position_ = position;
      return true;
    }
  }
  if (::lseek(fd_, off_t(position), SEEK_SET) < 0) return fail(errno);
  bufferUsed_ = bufferPos_ = 0;
  position_ = position;
  return true;
}

uint64_t File::position() const { return position_; }

uint64_t File::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  uint64_t onDisk = uint64_t(st.st_size);
  // Bytes still in the write buffer belong to the file already.
  return writing_ ? std::max(onDisk, position_) : onDisk;
}

bool File::status(FileStatus& status) {
  struct stat st {};
  if (fd_ < 0) return fail(EBADF);
  if (::fstat(fd_, &st) != 0) return fail(errno);
  status = statusOf(st);
  return true;
}

bool File::setTimes(FileTimePoint lastWrite, FileTimePoint lastAccess) {
  if (!flush()) return false;
  struct timespec times[2] = {timespecOf(lastAccess), timespecOf(lastWrite)};
  if (::futimens(fd_, times) != 0) return fail(errno);
  return true;
}

bool File::hasWriteBits() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && (st.st_mode & 0222) != 0;
}

bool File::setPermissions(uint32_t bits) {
  if (fd_ < 0) return false;
  if (::fchmod(fd_, mode_t(bits & 07777)) != 0) return fail(errno);
  return true;
}

bool File::permissions(uint32_t& bits) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  bits = static_cast<uint32_t>(st.st_mode) & 07777u;
  return true;
}

bool File::close() {
  if (fd_ < 0) return false;
  bool ok = true;
  if (writing_) ok = flushWrite();
  if (::close(fd_) != 0) {
    ok = false;
    failed_ = true;
    fail(errno);
  }
  fd_ = -1;
  return ok && !failed_;
}

// ---------------------------------------------------------------------------------------
// FileSystem

FileSystem::FileSystem(const Path& root) : root_(root.lexically_normal()) {
  if (!root_.has_filename() && root_ != root_.root_path())
    root_ = root_.parent_path();  // "/srv/root/"
  std::error_code ignored;
  realRoot_ = std::filesystem::canonical(root_, ignored);
  if (realRoot_.empty()) realRoot_ = root_;
}

FileSystem::Path FileSystem::below(const Path& p, std::error_code& error) const {
  error.clear();
  if (plainlyBelow(p.native(), root_.native()) || plainlyBelow(p.native(), realRoot_.native()))
    return p;
  if (p.is_absolute()) {
    bool parent = false;
    for (const Path& part : p) parent = parent || part == "..";
    if (!parent) {
      Path normal = p.lexically_normal();
      if (startsWith(normal, root_) || startsWith(normal, realRoot_)) return normal;
    }
  }
  error = FileError::OutsideRoot;
  return {};
}

bool FileSystem::contains(const Path& p) const {
  // The common case without below()'s copy of the path (an allocation a component).
  if (plainlyBelow(p.native(), root_.native()) || plainlyBelow(p.native(), realRoot_.native()))
    return true;
  std::error_code error;
  return !below(p, error).empty();
}

const char* FileSystem::hostPath(const Path& p, Path& normal, std::error_code& error) const {
  // The common case needs no copy of the path: it is used as it is.
  error.clear();
  if (plainlyBelow(p.native(), root_.native()) || plainlyBelow(p.native(), realRoot_.native()))
    return p.c_str();
  normal = below(p, error);
  return normal.empty() ? nullptr : normal.c_str();
}

std::unique_ptr<File> FileSystem::open(const Path& p, OpenMode mode, std::error_code& error,
                                       FileStatus* status) const {
  Path normal;
  const char* host = hostPath(p, normal, error);
  if (!host) return nullptr;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case OpenMode::WriteExisting: flags |= O_WRONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    // Non-blocking only for the open: a FIFO would otherwise wait for a writer.
    case OpenMode::ReadRegular: flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK; break;
    case OpenMode::Unnamed: flags |= O_WRONLY | O_TMPFILE; break;
  }
  int fd;
  do {
    fd = ::open(host, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // A file system (or kernel) without unnamed files says so in several ways.
    if (mode == OpenMode::Unnamed && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL))
      error = std::make_error_code(std::errc::operation_not_supported);
    else error = errorFromErrno(err == ELOOP ? EACCES : err);  // a link in place of a file: refused
    return nullptr;
  }
  // O_CREAT | O_EXCL | O_NOFOLLOW made a new regular file, and O_TMPFILE one without a
  // name: nothing to check on them.
  struct stat st {};
  const bool regularOnly = mode == OpenMode::ReadRegular;
  if (mode != OpenMode::CreateNew && mode != OpenMode::Unnamed &&
      (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode)))) {
    ::close(fd);
    error = std::make_error_code(std::errc::permission_denied);
    return nullptr;
  }
  if (mode == OpenMode::ReadRegular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The look that checked the file is the caller's too: a sender of many small files
  // would otherwise ask the host the same question again for each.
  if (status && mode != OpenMode::CreateNew && mode != OpenMode::Unnamed) *status = statusOf(st);
  return std::unique_ptr<File>(new File(fd));
}

bool FileSystem::exists(const Path& p) const {
  std::error_code error;
  Path normal;
  const char* host = hostPath(p, normal, error);
  struct stat st {};
  return host && ::stat(host, &st) == 0;
}

FileStatus FileSystem::status(const Path& p, std::error_code& error) const {
  Path normal;
  const char* host = hostPath(p, normal, error);
  struct stat st {};
  if (!host) return {};
  if (::stat(host, &st) != 0) {
    error = errorFromErrno(errno);
    return {};
  }
  return statusOf(st);
}

FileStatus FileSystem::entryStatus(const Path& p, std::error_code& error) const {
  Path normal;
  const char* host = hostPath(p, normal, error);
  FileStatus status;
  status.kind = EntryKind::Unusable;
  if (!host) return status;
  struct stat st {};
  if (::lstat(host, &st) != 0) {
    const int err = errno;
    status.kind = EntryKind::None;
    if (err == ENOENT) return status;
    error = errorFromErrno(err);
    status.kind = EntryKind::Unusable;
    return status;
  }
  return statusOf(st);
}

EntryKind FileSystem::entryKind(const Path& p, std::error_code& error) const {
  return entryStatus(p, error).kind;
}

std::error_code FileSystem::setReadOnly(const Path& p, bool readOnly) const {
  std::error_code error;
  Path normal;
  const char* host = hostPath(p, normal, error);
  if (!host) return error;
  struct stat st {};
  if (::stat(host, &st) != 0) return errorFromErrno(errno);
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = readOnly ? (mode & ~mode_t(0222)) : ((mode & 0222) ? mode : (mode | 0200));
  if (wanted != mode && ::chmod(host, wanted) != 0) return errorFromErrno(errno);
  return {};
}

std::error_code FileSystem::setTimes(const Path& p, FileTimePoint lastWrite,
                                     FileTimePoint lastAccess) const {
  std::error_code error;
  Path normal;
  const char* host = hostPath(p, normal, error);
  if (!host) return error;
  struct timespec times[2] = {timespecOf(lastAccess), timespecOf(lastWrite)};
  if (::utimensat(AT_FDCWD, host, times, 0) != 0) return errorFromErrno(errno);
  return {};
}

std::error_code FileSystem::removeFile(const Path& p) const {
  std::error_code error;
  Path normal;
  const char* host = hostPath(p, normal, error);
  if (!host) return error;
  if (::unlink(host) != 0) return errorFromErrno(errno);
  return {};
}

std::error_code FileSystem::rename(const Path& from, const Path& to) const {
  std::error_code error;
  Path normalFrom, normalTo;
  const char* hostFrom = hostPath(from, normalFrom, error);
  if (!hostFrom) return error;
  const char* hostTo = hostPath(to, normalTo, error);
  if (!hostTo) return error;
  if (::renameat2(AT_FDCWD, hostFrom, AT_FDCWD, hostTo, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return errorFromErrno(errno);
  // A file system without the no-replace flag: check, then rename.
  struct stat st {};
  if (::lstat(hostTo, &st) == 0) return std::make_error_code(std::errc::file_exists);
  if (::rename(hostFrom, hostTo) != 0) return errorFromErrno(errno);
  return {};
}

std::optional<uint32_t> FileSystem::newFileMode(const Path& folder) const {
  std::error_code error;
  Path normal;
  const char* host = hostPath(folder, normal, error);
  if (!host) return std::nullopt;
  // A default ACL of the folder decides instead of the mask.
  if (::getxattr(host, "system.posix_acl_default", nullptr, 0) >= 0) return std::nullopt;
  if (errno != ENODATA && errno != ENOTSUP) return std::nullopt;
  const std::optional<uint32_t> mask = ProcessUmask();
  if (!mask) return std::nullopt;
  return 0666u & ~*mask;
}

std::error_code FileSystem::linkUnnamed(File& file, const Path& to) const {
  std::error_code error;
  Path normal;
  const char* host = hostPath(to, normal, error);
  if (!host) return error;
  if (file.fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // Everything written goes in before the file has a name: nobody sees it half-written.
  if (!file.flush()) return file.error() ? file.error() : std::make_error_code(std::errc::io_error);
  // The descriptor's entry in /proc names the file for linkat (linking the descriptor
  // itself, AT_EMPTY_PATH, needs a privilege). linkat never replaces: file_exists when
  // anything is at `to`.
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.fd_);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, host, AT_SYMLINK_FOLLOW) != 0)
    return errorFromErrno(errno);
  return {};
}

std::vector<FolderItem> FileSystem::listFolder(const Path& folder, std::error_code& error) const {
  std::vector<FolderItem> items;
  const Path host = below(folder, error);
  if (host.empty()) return items;
  DIR* dir = ::opendir(host.c_str());
  if (!dir) {
    error = errorFromErrno(errno);
    return items;
  }
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const Path full = host / name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;  // gone since the folder was read
    FolderItem item;
    item.name = std::move(name);
    if (S_ISLNK(st.st_mode)) {
      item.isLink = true;
      struct stat target {};
      if (::stat(full.c_str(), &target) == 0) st = target;
    }
    item.status = statusOf(st);
    items.push_back(std::move(item));
  }
  ::closedir(dir);
  return items;
}

FileSystem::Path FileSystem::resolveLink(const Path& p, std::error_code& error) const {
  if (entryKind(p, error) != EntryKind::Link) return {};
  Path target = std::filesystem::canonical(below(p, error), error);
  if (error) return {};
  if (!startsWith(target, realRoot_) && !startsWith(target, root_)) {
    error = FileError::OutsideRoot;
    return {};
  }
  return target;
}

}  // namespace kestrel
