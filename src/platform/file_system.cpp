#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrel {

namespace {
thread_local int tlsLastError = 0;

constexpr uint64_t kTicksPerSecond = 10000000ull;

FileTime fileTimeFromStat(const struct timespec& ts) {
  return fileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

struct timespec timespecFromFileTime(FileTime t) {
  struct timespec ts{};
  int64_t ticks = static_cast<int64_t>(t) - static_cast<int64_t>(kFileTimeUnixEpoch);
  int64_t seconds = ticks / int64_t(kTicksPerSecond);
  int64_t rest = ticks % int64_t(kTicksPerSecond);
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

bool fail(int err) {
  setLastError(errorFromErrno(err));
  return false;
}

// Lexically normalises an absolute host path: no ".", "..", or repeated "/".
std::string normaliseHostPath(const std::string& path) {
  std::string out;
  out.reserve(path.size() + 1);
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

int lastError() { return tlsLastError; }
void setLastError(int code) { tlsLastError = code; }

int errorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case EEXIST:
    case ENOTEMPTY: return kErrorAlreadyExists;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    default: return kErrorGeneric;
  }
}

FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  return static_cast<FileTime>(static_cast<int64_t>(kFileTimeUnixEpoch) + seconds * int64_t(kTicksPerSecond) +
                               nanoseconds / 100);
}

int64_t unixFromFileTime(FileTime t) { return timespecFromFileTime(t).tv_sec; }

// ---------------------------------------------------------------------------------------
// File

File::File(int fd) : fd_(fd), buffer_(new uint8_t[kBufferSize]) {}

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
      // Large reads go straight into the caller's buffer.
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
  }
  if (::lseek(fd_, off_t(position), SEEK_SET) < 0) return fail(errno);
  bufferUsed_ = bufferPos_ = 0;
  position_ = position;
  return true;
}

uint64_t File::position() const { return position_; }

uint64_t File::size() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  uint64_t onDisk = uint64_t(st.st_size);
  // Bytes still in the write buffer belong to the file already.
  return writing_ ? std::max(onDisk, position_) : onDisk;
}

bool File::setTimes(FileTime lastWrite, FileTime lastAccess) {
  if (!flush()) return false;
  struct timespec times[2] = {timespecFromFileTime(lastAccess), timespecFromFileTime(lastWrite)};
  if (::futimens(fd_, times) != 0) return fail(errno);
  return true;
}

bool File::hasWriteBits() const {
  struct stat st{};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && (st.st_mode & 0222) != 0;
}

bool File::permissions(uint32_t& bits) const {
  struct stat st{};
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

FileSystem::FileSystem(std::string hostRoot) : hostRoot_(normaliseHostPath(hostRoot)) {
  joinPrefix_ = hostRoot_ == "/" ? std::string() : hostRoot_;
  char resolved[PATH_MAX];
  realRoot_ = ::realpath(hostRoot_.c_str(), resolved) ? std::string(resolved) : hostRoot_;
}

bool FileSystem::toHostPath(const std::string& devicePath, std::string& hostPath) const {
  if (devicePath.empty() || devicePath[0] != '\\') {
    setLastError(kErrorPathNotFound);
    return false;
  }
  std::string out = joinPrefix_;
  size_t i = 1;
  while (i < devicePath.size()) {
    size_t j = devicePath.find('\\', i);
    if (j == std::string::npos) j = devicePath.size();
    std::string part = devicePath.substr(i, j - i);
    bool last = j == devicePath.size() || j + 1 == devicePath.size();
    if (part.empty() && !(last && j == devicePath.size())) {
      setLastError(kErrorPathNotFound);
      return false;
    }
    if (part == "." || part == ".." || part.find('/') != std::string::npos ||
        part.find('\0') != std::string::npos) {
      setLastError(kErrorPathNotFound);
      return false;
    }
    if (!part.empty()) {
      out += '/';
      out += part;
    }
    i = j + 1;
  }
  hostPath = out.empty() ? "/" : out;
  return true;
}

bool FileSystem::devicePathUnder(const std::string& prefix, const std::string& hostPath,
                                 std::string& devicePath) const {
  std::string base = prefix == "/" ? std::string() : prefix;
  if (hostPath != prefix && hostPath.compare(0, base.size() + 1, base + "/") != 0) return false;
  std::string rest = hostPath == prefix ? std::string() : hostPath.substr(base.size() + 1);
  if (rest.find('\\') != std::string::npos) return false;  // not expressible as a device path
  std::string out = "\\";
  for (char c : rest) out += c == '/' ? '\\' : c;
  devicePath = out;
  return true;
}

bool FileSystem::toDevicePath(const std::string& hostPath, std::string& devicePath) const {
  if (hostPath.empty() || hostPath[0] != '/') {
    setLastError(kErrorPathNotFound);
    return false;
  }
  std::string norm = normaliseHostPath(hostPath);
  if (devicePathUnder(hostRoot_, norm, devicePath)) return true;
  if (realRoot_ != hostRoot_ && devicePathUnder(realRoot_, norm, devicePath)) return true;
  setLastError(kErrorPathNotFound);
  return false;
}

std::unique_ptr<File> FileSystem::open(const std::string& devicePath, OpenMode mode) const {
  std::string host;
  if (!toHostPath(devicePath, host)) return nullptr;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case OpenMode::WriteExisting: flags |= O_WRONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    // Non-blocking only for the open: a FIFO would otherwise wait for a writer.
    case OpenMode::ReadRegular: flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK; break;
  }
  int fd;
  do {
    fd = ::open(host.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(errno == ELOOP ? EACCES : errno);  // a link in place of a file to create: refused
    return nullptr;
  }
  // O_CREAT | O_EXCL | O_NOFOLLOW made a new regular file: nothing to check on it.
  struct stat st{};
  const bool regularOnly = mode == OpenMode::ReadRegular;
  if (mode != OpenMode::CreateNew &&
      (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode)))) {
    ::close(fd);
    setLastError(kErrorAccessDenied);
    return nullptr;
  }
  if (mode == OpenMode::ReadRegular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  setLastError(kErrorSuccess);
  return std::unique_ptr<File>(new File(fd));
}

bool FileSystem::exists(const std::string& devicePath) const {
  std::string host;
  struct stat st{};
  if (!toHostPath(devicePath, host)) return false;
  if (::stat(host.c_str(), &st) != 0) return fail(errno);
  return true;
}

uint32_t FileSystem::getAttributes(const std::string& devicePath) const {
  std::string host;
  struct stat st{};
  if (!toHostPath(devicePath, host)) return kAttrInvalid;
  if (::stat(host.c_str(), &st) != 0) {
    fail(errno);
    return kAttrInvalid;
  }
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if ((st.st_mode & 0222) == 0) attributes |= kAttrReadOnly;
  return attributes ? attributes : kAttrNormal;
}

bool FileSystem::setAttributes(const std::string& devicePath, uint32_t attributes) const {
  std::string host;
  struct stat st{};
  if (!toHostPath(devicePath, host)) return false;
  if (::stat(host.c_str(), &st) != 0) return fail(errno);
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~mode_t(0222)) : ((mode & 0222) ? mode : (mode | 0200));
  if (wanted != mode && ::chmod(host.c_str(), wanted) != 0) return fail(errno);
  return true;
}

bool FileSystem::getLastWriteTime(const std::string& devicePath, FileTime& t) const {
  std::string host;
  struct stat st{};
  if (!toHostPath(devicePath, host)) return false;
  if (::stat(host.c_str(), &st) != 0) return fail(errno);
  t = fileTimeFromStat(st.st_mtim);
  return true;
}

bool FileSystem::setFileTimes(const std::string& devicePath, FileTime lastWrite, FileTime lastAccess) const {
  std::string host;
  if (!toHostPath(devicePath, host)) return false;
  struct timespec times[2] = {timespecFromFileTime(lastAccess), timespecFromFileTime(lastWrite)};
  if (::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) return fail(errno);
  return true;
}

bool FileSystem::deleteFile(const std::string& devicePath) const {
  std::string host;
  if (!toHostPath(devicePath, host)) return false;
  if (::unlink(host.c_str()) != 0) return fail(errno);
  return true;
}

bool FileSystem::renameFile(const std::string& from, const std::string& to) const {
  std::string hostFrom, hostTo;
  if (!toHostPath(from, hostFrom) || !toHostPath(to, hostTo)) return false;
  if (::renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return fail(errno);
  // A file system without the no-replace flag: check, then rename.
  struct stat st{};
  if (::lstat(hostTo.c_str(), &st) == 0) return fail(EEXIST);
  if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) return fail(errno);
  return true;
}

bool FileSystem::listFolder(const std::string& devicePath, std::vector<FindData>& entries) const {
  entries.clear();
  std::string host;
  if (!toHostPath(devicePath, host)) return false;
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return fail(errno);
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // "." and ".." are never entries; a name holding "\" cannot be named by a device path.
    if (name == "." || name == ".." || name.find('\\') != std::string::npos) continue;
    std::string full = host == "/" ? "/" + name : host + "/" + name;
    struct stat st{};
    if (::lstat(full.c_str(), &st) != 0) continue;
    FindData d;
    d.name = name;
    if (S_ISLNK(st.st_mode)) {
      d.isLink = true;
      struct stat target{};
      if (::stat(full.c_str(), &target) == 0) st = target;
    }
    d.attributes = 0;
    if (S_ISDIR(st.st_mode)) d.attributes |= kAttrDirectory;
    if ((st.st_mode & 0222) == 0) d.attributes |= kAttrReadOnly;
    if (!d.attributes) d.attributes = kAttrNormal;
    d.size = uint64_t(st.st_size);
    d.lastWriteTime = fileTimeFromStat(st.st_mtim);
    entries.push_back(std::move(d));
  }
  ::closedir(dir);
  if (entries.empty()) {
    setLastError(kErrorNoMoreFiles);
    return false;
  }
  setLastError(kErrorSuccess);
  return true;
}

bool FileSystem::isLink(const std::string& devicePath) const {
  std::string host;
  struct stat st{};
  if (!toHostPath(devicePath, host)) return false;
  if (::lstat(host.c_str(), &st) != 0) return fail(errno);
  return S_ISLNK(st.st_mode);
}

FileSystem::EntryKind FileSystem::entryKind(const std::string& devicePath) const {
  std::string host;
  struct stat st{};
  if (!toHostPath(devicePath, host)) return EntryKind::Unusable;
  if (::lstat(host.c_str(), &st) != 0) {
    const int err = errno;
    fail(err);
    return err == ENOENT ? EntryKind::None : EntryKind::Unusable;
  }
  setLastError(kErrorSuccess);
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

bool FileSystem::resolveLink(const std::string& devicePath, std::string& targetDevicePath) const {
  if (!isLink(devicePath)) return false;
  std::string host;
  toHostPath(devicePath, host);
  char resolved[PATH_MAX];
  if (!::realpath(host.c_str(), resolved)) return fail(errno);
  std::string target = resolved;
  if (devicePathUnder(realRoot_, target, targetDevicePath) || devicePathUnder(hostRoot_, target, targetDevicePath))
    return true;
  setLastError(kErrorAccessDenied);  // the target lies outside the device root
  return false;
}

}  // namespace kestrel
