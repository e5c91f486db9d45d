// The file layer: files and folders below one root folder of the host.
//
// Paths are absolute host paths (std::filesystem::path), not paths relative to the root.
// Every path the program meets is a host path already (a command-line argument, a file
// dialog's choice, a dropped file, a name to show in a message), so keeping them so means
// no conversion at any edge and one rule at the file layer: every call first checks that
// its path lies below the root, and refuses it (FileError::OutsideRoot) otherwise. The
// check is lexical: the path must be absolute, hold no ".." component, and start with
// the root (as given, or with its links resolved). Links inside the root are followed by
// the host as usual; resolveLink() is the one call that resolves a link and checks where
// its target lies. Names reach the disk byte for byte: a name may hold "\", control
// characters or bytes that are not UTF-8.
//
// Failures are std::error_code values: the host's errno in std::generic_category(), or a
// FileError of this layer. Callers compare with std::errc (file_exists,
// no_space_on_device, ...): isDiskFull() groups the conditions that mean "no room".
//
// Thread-safe: a FileSystem holds no mutable state; a File has one owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kestrel {

// Conditions of the file layer itself (beside the host's errno values).
enum class FileError {
  OutsideRoot = 1,  // the path is relative, holds "..", or does not lie below the root
};
const std::error_category& fileErrorCategory();
std::error_code make_error_code(FileError e);

// No space left, quota exceeded, or the file too large for the file system.
bool isDiskFull(const std::error_code& error);
std::error_code errorFromErrno(int err);

// The process's file creation mask, as the kernel shows it in /proc (which the unnamed
// files below need as well); nullopt when it cannot be read there.
std::optional<uint32_t> ProcessUmask();

// File times: the host's, to the nanosecond (system_clock counts from 1970-01-01 UTC).
using FileTimePoint = std::chrono::system_clock::time_point;

enum class EntryKind {
  None,  // nothing at that name
  File,  // a regular file
  Folder,
  Link,      // a symbolic link (not followed, or its target is missing)
  Other,     // a FIFO, a device, a socket
  Unusable,  // the name cannot be looked up (too long, no permission, ...)
};

// What the host says of a file or folder.
struct FileStatus {
  EntryKind kind = EntryKind::None;
  bool readOnly = false;          // no write permission bit at all
  std::uint32_t permissions = 0;  // the permission bits (07777 of the mode)
  std::uint64_t size = 0;
  FileTimePoint lastWrite{};
};

// One entry of a folder listing.
struct FolderItem {
  std::string name;  // the entry's own name, bytes as on the disk
  bool isLink = false;
  FileStatus status;  // of a link: its target's, when that exists (else kind Link)
};

// An open file. Reads and writes are buffered (64 KiB), so that callers may work a byte
// at a time. Not thread-safe: one owner.
class File {
 public:
  ~File();  // closes; a write error at that point is lost, so close() explicitly.
  File(const File&) = delete;
  // Takes over a descriptor the caller opened and checked itself (nullptr for a
  // negative one); the File closes it.
  static std::unique_ptr<File> adopt(int fd);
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
  // true when every byte was accepted; false (error() tells) on a host write error.
  bool write(const uint8_t* data, int count);
  bool writeByte(uint8_t b) {
    if (writing_ && bufferUsed_ < kBufferSize && !failed_) {
      buffer_[bufferUsed_++] = b;
      ++position_;
      return true;
    }
    return write(&b, 1);
  }
  // While reading, a position within what the buffer holds is reached without asking
  // the host (the place a reader already stands included: a sender told to start at
  // byte 0 of a file it just opened).
  bool seek(uint64_t position);
  uint64_t position() const;
  uint64_t size() const;
  // What the host says of the open file itself (one fstat: kind, permissions, size and
  // time together), whatever has become of its name since. The size is what is on the
  // disk (bytes still in the write buffer not counted). false (error() tells) on failure.
  bool status(FileStatus& status);
  bool flush();
  // Flushes and sets the file's times through the open descriptor (no path lookup;
  // nothing written later, so they stay). false (error() tells) on failure.
  bool setTimes(FileTimePoint lastWrite, FileTimePoint lastAccess);
  // Whether any write permission bit is set (false when that cannot be told).
  bool hasWriteBits() const;
  // Sets the permission bits (07777) through the open descriptor. false (error() tells)
  // on failure.
  bool setPermissions(uint32_t bits);
  // The file's permission bits (07777 of its mode); false when they cannot be told.
  bool permissions(uint32_t& bits) const;
  // Flushes and closes; false when any write since the open failed or the close did.
  bool close();
  bool failed() const { return failed_; }
  // The last failure of a call on this file (empty when none failed).
  std::error_code error() const { return error_; }

 private:
  friend class FileSystem;
  static constexpr int kBufferSize = 64 * 1024;
  explicit File(int fd);
  bool fail(int err);
  bool flushWrite();
  bool startWriting();
  int readByteSlow();
  bool refill();
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  int bufferUsed_ = 0;  // write: pending bytes; read: bytes held
  int bufferPos_ = 0;   // read: next byte in the buffer
  bool writing_ = false;
  bool failed_ = false;
  uint64_t position_ = 0;  // the caller's position (the descriptor's may differ by the buffer)
  std::error_code error_;
};

class FileSystem {
 public:
  using Path = std::filesystem::path;

  // root: an absolute host folder ("/" allowed), kept lexically normal.
  explicit FileSystem(const Path& root);
  const Path& root() const { return root_; }

  // p lexically normal when it lies below (or is) the root; else empty, and error is
  // FileError::OutsideRoot.
  Path below(const Path& p, std::error_code& error) const;
  bool contains(const Path& p) const;

  enum class OpenMode {
    Read,            // existing file, reading
    CreateTruncate,  // create or truncate, writing (never follows a link at the last component)
    WriteExisting,   // existing file, writing from the start, no truncation
    ReadWrite,       // existing file, reading and writing
    CreateNew,       // a new regular file, writing; fails (file_exists) when anything
                     // at all is at that name: a file, a link, a FIFO, a device
    ReadRegular,     // an existing regular file, reading; a link, FIFO, device or folder
                     // is refused (permission_denied) without waiting on it
    Unnamed,         // p is a folder: a new regular file in it without a name, writing,
                     // named later with linkUnnamed (gone if never named). A file system
                     // that has no such files: operation_not_supported
  };
  // nullptr on failure (error tells). status, when given, gets what the host said of the
  // file as the open looked at it (kind, permissions, size and time, as File::status
  // would say them at once), for the modes that open a file already there; a new file's
  // is left as it was.
  std::unique_ptr<File> open(const Path& p, OpenMode mode, std::error_code& error,
                             FileStatus* status = nullptr) const;
  std::unique_ptr<File> open(const Path& p, OpenMode mode) const {
    std::error_code ignored;
    return open(p, mode, ignored);
  }

  bool exists(const Path& p) const;
  // What is at p, following links. kind None and error set on failure.
  FileStatus status(const Path& p, std::error_code& error) const;
  // What is at p itself (a link is not followed): None without an error when nothing
  // is there; Unusable with the error when the name cannot be looked up.
  EntryKind entryKind(const Path& p, std::error_code& error) const;
  // The same with the rest of the entry's status (of a link: the link's own).
  FileStatus entryStatus(const Path& p, std::error_code& error) const;
  EntryKind entryKind(const Path& p) const {
    std::error_code ignored;
    return entryKind(p, ignored);
  }

  // Read-only removes every write bit; writable adds the owner's (when none is set).
  std::error_code setReadOnly(const Path& p, bool readOnly) const;
  // The last-access time is set too; creation time has no host meaning.
  std::error_code setTimes(const Path& p, FileTimePoint lastWrite, FileTimePoint lastAccess) const;
  std::error_code removeFile(const Path& p) const;
  // Never replaces: file_exists when anything is at `to`.
  std::error_code rename(const Path& from, const Path& to) const;
  // The permission bits of a file created in `folder` with 0666 (CreateNew, Unnamed):
  // 0666 less the process's umask; nullopt when that cannot be told (the folder has a
  // default ACL, or /proc cannot be read).
  std::optional<uint32_t> newFileMode(const Path& folder) const;
  // Gives a file opened Unnamed the name `to` (after writing out what it buffers); the
  // file stays open. Never replaces: file_exists when anything is at `to`.
  std::error_code linkUnnamed(File& file, const Path& to) const;

  // The entries of a folder without "." and "..", in no particular order. An empty
  // folder is an empty list, not an error; error is set when the folder cannot be read.
  std::vector<FolderItem> listFolder(const Path& folder, std::error_code& error) const;

  // A link's target, with every link on the way resolved; empty when p is no link, or
  // the target is missing (error tells) or lies outside the root (FileError::OutsideRoot).
  Path resolveLink(const Path& p, std::error_code& error) const;
  Path resolveLink(const Path& p) const {
    std::error_code ignored;
    return resolveLink(p, ignored);
  }

 private:
  // The path to hand the host for p: p's own characters when it is plainly below the
  // root, else its normal form, kept in `normal`; nullptr (error set) when p lies
  // outside. Most paths are the first kind, and are used without a copy.
  const char* hostPath(const Path& p, Path& normal, std::error_code& error) const;
  Path root_;
  Path realRoot_;  // root_ with its links resolved
};

}  // namespace kestrel

namespace std {
template <>
struct is_error_code_enum<kestrel::FileError> : true_type {};
}  // namespace std
