// The device file system over the host's.
//
// Engine paths are device paths: byte strings with "\" between components, rooted at
// "\". The device root is one host folder; every call maps its device path to the host
// path below that root just before the host call, and never outside it (a path with an
// empty, "." or ".." component, or a component holding "/" or NUL, is refused with
// kErrorPathNotFound). Names reach the disk byte for byte.
//
// Errors follow the platform's codes so that the callers can tell the cases apart; the
// code of the last failed call is kept per thread (lastError / setLastError).
//
// Thread-safe: no shared mutable state beyond the per-thread error code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

// Platform error codes reported for host conditions.
constexpr int kErrorSuccess = 0;
constexpr int kErrorFileNotFound = 2;     // ENOENT on the last component
constexpr int kErrorPathNotFound = 3;     // ENOENT/ENOTDIR on a folder, or a refused path
constexpr int kErrorAccessDenied = 5;     // EACCES, EPERM, EROFS, EISDIR
constexpr int kErrorNoMoreFiles = 18;     // an empty folder search
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorDiskFull = 112;       // ENOSPC, EDQUOT, EFBIG
constexpr int kErrorAlreadyExists = 183;  // EEXIST
constexpr int kErrorGeneric = 31;         // anything else (EIO, ...)

int lastError();
void setLastError(int code);
int errorFromErrno(int err);

// Attribute bits.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrInvalid = 0xFFFFFFFF;

// File times: 100-nanosecond intervals since 1601-01-01 UTC (the platform's form).
using FileTime = uint64_t;
constexpr FileTime kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 00:00:00
FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0);
int64_t unixFromFileTime(FileTime t);  // whole seconds, rounded down

// One entry of a folder listing (a FindFirstFile/FindNextFile record).
struct FindData {
  std::string name;            // the entry's own name
  uint32_t attributes = 0;     // of the entry itself (a link: of its target, when that exists)
  uint64_t size = 0;           // of the entry itself (a link: of its target)
  FileTime lastWriteTime = 0;
  bool isLink = false;         // a symbolic link (a shortcut)
};

// An open file. Reads and writes are buffered (64 KiB), so that callers may work a byte
// at a time. Not thread-safe: one owner.
class File {
 public:
  ~File();  // closes; a write error at that point is lost, so close() explicitly.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Bytes read (0 at the end of the file, -1 on error).
  int read(uint8_t* buffer, int count);
  // 0..255, -1 at the end or on error. Inline while the buffer holds bytes.
  int readByte() {
    if (!writing_ && bufferPos_ < bufferUsed_) {
      ++position_;
      return buffer_[bufferPos_++];
    }
    return readByteSlow();
  }
  // true when every byte was accepted; false (and lastError) on a host write error.
  bool write(const uint8_t* data, int count);
  bool writeByte(uint8_t b) {
    if (writing_ && bufferUsed_ < kBufferSize && !failed_) {
      buffer_[bufferUsed_++] = b;
      ++position_;
      return true;
    }
    return write(&b, 1);
  }
  bool seek(uint64_t position);
  uint64_t position() const;
  uint64_t size() const;
  bool flush();
  // Flushes and sets the file's times through the open descriptor (no path lookup;
  // nothing written later, so they stay). false (and lastError) on failure.
  bool setTimes(FileTime lastWrite, FileTime lastAccess);
  // Whether any write permission bit is set (false when that cannot be told).
  bool hasWriteBits() const;
  // The file's permission bits (07777 of its mode); false when they cannot be told.
  bool permissions(uint32_t& bits) const;
  // Flushes and closes; false when any write since the open failed or the close did.
  bool close();
  bool failed() const { return failed_; }

 private:
  friend class FileSystem;
  static constexpr int kBufferSize = 64 * 1024;
  explicit File(int fd);
  bool flushWrite();
  bool startWriting();
  int readByteSlow();
  bool refill();
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  int bufferUsed_ = 0;   // write: pending bytes; read: bytes held
  int bufferPos_ = 0;    // read: next byte in the buffer
  bool writing_ = false;
  bool failed_ = false;
  uint64_t position_ = 0;  // the caller's position (the descriptor's may differ by the buffer)
};

class FileSystem {
 public:
  // hostRoot: an absolute host folder ("/" allowed); a trailing "/" is dropped.
  explicit FileSystem(std::string hostRoot);
  const std::string& hostRoot() const { return hostRoot_; }

  // "\a\b" -> "<root>/a/b". false (kErrorPathNotFound) for a path that cannot lie below
  // the root.
  bool toHostPath(const std::string& devicePath, std::string& hostPath) const;
  // A host path below the root -> its device path; false when it is not below the root.
  bool toDevicePath(const std::string& hostPath, std::string& devicePath) const;

  enum class OpenMode {
    Read,             // existing file, reading
    CreateTruncate,   // create or truncate, writing (never follows a link at the last component)
    WriteExisting,    // existing file, writing from the start, no truncation
    ReadWrite,        // existing file, reading and writing
    CreateNew,        // a new regular file, writing; fails (kErrorAlreadyExists) when
                      // anything at all is at that name: a file, a link, a FIFO, a device
    ReadRegular,      // an existing regular file, reading; a link, FIFO, device or folder
                      // is refused (kErrorAccessDenied) without waiting on it
  };
  std::unique_ptr<File> open(const std::string& devicePath, OpenMode mode) const;

  bool exists(const std::string& devicePath) const;
  uint32_t getAttributes(const std::string& devicePath) const;  // kAttrInvalid on failure
  // Only kAttrReadOnly has an effect: set removes every write bit, clear adds the owner's.
  bool setAttributes(const std::string& devicePath, uint32_t attributes) const;
  bool getLastWriteTime(const std::string& devicePath, FileTime& t) const;
  // Creation time has no host meaning and is ignored.
  bool setFileTimes(const std::string& devicePath, FileTime lastWrite, FileTime lastAccess) const;
  bool deleteFile(const std::string& devicePath) const;
  // Fails with kErrorAlreadyExists when `to` exists.
  bool renameFile(const std::string& from, const std::string& to) const;

  // The entries of a folder without "." and "..". false with kErrorNoMoreFiles for an
  // empty folder, another code when the folder cannot be searched.
  bool listFolder(const std::string& devicePath, std::vector<FindData>& entries) const;

  bool isLink(const std::string& devicePath) const;
  // What is at a path itself (a link is not followed). Unusable: the name cannot be
  // looked up (too long, no permission, ...; lastError tells).
  enum class EntryKind { None, File, Folder, Link, Other, Unusable };
  EntryKind entryKind(const std::string& devicePath) const;
  // A link's target as a device path; false when it is not a link, or its target does
  // not exist or lies outside the root.
  bool resolveLink(const std::string& devicePath, std::string& targetDevicePath) const;

 private:
  bool devicePathUnder(const std::string& prefix, const std::string& hostPath, std::string& devicePath) const;
  std::string hostRoot_;
  std::string joinPrefix_;  // hostRoot_ without a trailing "/" ("" for "/")
  std::string realRoot_;    // hostRoot_ with its links resolved
};

}  // namespace kestrel
