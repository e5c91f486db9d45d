#include "engine/receiver_resume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/crc.h"
#include "engine/engine.h"
#include "platform/file_system.h"

namespace kestrel {

using namespace zm;

namespace {

constexpr char kRecordHeader[] = "Kestrelink partial 1";
constexpr char kHexDigits[] = "0123456789abcdef";

bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = uint64_t(c - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

// "key value" on one line; false when the line is another key or malformed.
bool takeLine(const std::string& text, size_t& at, const char* key, std::string& value) {
  size_t end = text.find('\n', at);
  if (end == std::string::npos) return false;
  std::string line = text.substr(at, end - at);
  at = end + 1;
  std::string prefix = std::string(key) + " ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  value = line.substr(prefix.size());
  return true;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file of ours alone: a regular file with one link, owned by this user.
bool ownPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

}  // namespace

std::string EncodePartialRecord(const PartialRecord& record) {
  std::string text = std::string(kRecordHeader) + "\n";
  text += "length " + std::to_string(record.length) + "\n";
  text += "mtime " + std::to_string(record.modificationTime) + "\n";
  // The name as hex: any byte of a partner's name survives, newlines included.
  text += "name ";
  for (unsigned char c : record.name) {
    text += kHexDigits[c >> 4];
    text += kHexDigits[c & 15];
  }
  text += "\n";
  return text;
}

std::optional<PartialRecord> DecodePartialRecord(const std::string& text) {
  size_t at = 0;
  std::string header = text.substr(0, text.find('\n'));
  if (header != kRecordHeader || text.size() == header.size()) return std::nullopt;
  at = header.size() + 1;
  std::string length, time, name;
  if (!takeLine(text, at, "length", length) || !takeLine(text, at, "mtime", time) ||
      !takeLine(text, at, "name", name) || at != text.size())
    return std::nullopt;
  PartialRecord record;
  uint64_t t = 0;
  if (!parseUnsigned(length, UINT64_MAX, record.length) || !parseUnsigned(time, UINT32_MAX, t) ||
      name.empty() || name.size() % 2 != 0)
    return std::nullopt;
  record.modificationTime = uint32_t(t);
  for (size_t i = 0; i < name.size(); i += 2) {
    auto digit = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    int hi = digit(name[i]), lo = digit(name[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    record.name += char(hi * 16 + lo);
  }
  return record;
}

std::optional<uint32_t> Crc32OfFileStart(int fd, uint64_t length) {
  std::vector<uint8_t> buffer(64 * 1024);
  uint32_t crc = crc::kCrc32Initial;
  uint64_t done = 0;
  while (done < length) {
    size_t want = size_t(std::min<uint64_t>(buffer.size(), length - done));
    ssize_t n = ::pread(fd, buffer.data(), want, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    crc = crc::Crc32UpdateBlock(crc, buffer.data(), size_t(n));
    done += uint64_t(n);
  }
  return ~crc;
}

CrcAnswer AskPartnerCrc(FrameLayer& frame, uint32_t length, uint32_t crc,
                        const std::string& offered, FileOffer& next) {
  // A ZFILE block may be as long as any subpacket we take.
  constexpr int kLongestBlock = 8192;
  std::vector<uint8_t> block(kLongestBlock + 1);
  int questions = 0, damaged = 0;
  bool ask = true;
  // Once an offer was seen that could not be read, it may be another file's: without
  // a readable one, the sender is taken to have gone on.
  auto unanswered = [&] { return damaged > 0 ? CrcAnswer::OtherFile : CrcAnswer::NoAnswer; };
  while (questions < 3 || !ask) {
    if (ask) {
      frame.SendHexHeader(ZCRC, HeaderData::Position(length));
      ++questions;
    }
    ask = true;
    const HeaderRead h = frame.ReceiveHeader();
    if (h.is(ZCRC)) return h.position() == crc ? CrcAnswer::Agrees : CrcAnswer::Differs;
    if (h.cancelled()) return CrcAnswer::NoAnswer;
    if (h.status == ReadStatus::Timeout) return unanswered();
    if (!h.is(ZFILE)) continue;
    const SubpacketRead end = frame.ReceiveDataSubpacket(block.data(), kLongestBlock - 1);
    if (!end.is(FrameEnd::CrcW)) {
      // Which file it offers cannot be told: it is asked for again, as anywhere else.
      next = FileOffer{h.data, {}};
      if (++damaged > 3) return CrcAnswer::OtherFile;
      frame.SendHexHeader(ZNAK, frame.lastSentData());
      ask = false;
      continue;
    }
    // The same offer again: a sender that does not know ZCRC. Any other offer: the
    // sender has gone on, and not one byte of that file may reach this one.
    if (offered.compare(0, std::string::npos, reinterpret_cast<const char*>(block.data()),
                        size_t(end.count)) == 0)
      return CrcAnswer::NoAnswer;
    next = FileOffer{h.data, std::vector<uint8_t>(block.begin(), block.begin() + end.count)};
    return CrcAnswer::OtherFile;
  }
  return unanswered();
}

bool PartnerConfirmsCrc(FrameLayer& frame, uint32_t length, uint32_t crc) {
  FileOffer ignored;
  return AskPartnerCrc(frame, length, crc, std::string(), ignored) == CrcAnswer::Agrees;
}

std::string RandomNameTag() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Seeded once per thread: a random_device made for each name costs more than storing
  // a small file (it may ask the processor for entropy). The names need not be secret:
  // the file is created only where nothing is, and a taken name is tried again.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string tag(6, 'x');
  for (char& c : tag) c = kLetters[pick(generator)];
  return tag;
}

const char* ResumeNameProblem(const std::string& name, bool resumeOn) {
  // A record from a sender could make a partial of the user's the start of its file.
  if (endsWith(name, std::string(ReceiverResume::kPartialSuffix) + ReceiverResume::kRecordSuffix))
    return "a name ending in .part.info is a resume record of this program's";
  // With resume on a partial from a sender could be taken up for the next file of
  // that name, or replace one that is being kept.
  if (resumeOn && endsWith(name, ReceiverResume::kPartialSuffix))
    return "with resume on, names ending in .part are this program's partial files";
  return nullptr;
}

ReceiverResume::~ReceiverResume() { closeAll(); }

void ReceiverResume::closeAll() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  if (folderFd_ >= 0) ::close(folderFd_);
  fd_ = folderFd_ = -1;
}

void ReceiverResume::release() { closeAll(); }

void ReceiverResume::finished() {
  if (fd_ < 0) return;
  ::unlinkat(folderFd_, recordName_.c_str(), 0);
  closeAll();
}

std::optional<PartialRecord> ReceiverResume::readRecord() const {
  int fd = ::openat(folderFd_, recordName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && ownPlainFile(st) && st.st_size < 4096) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
      text.append(buffer, size_t(n));
  }
  ::close(fd);
  return DecodePartialRecord(text);
}

// Written beside its final place and renamed over it, so that a crash leaves the old
// record or the new one.
bool ReceiverResume::writeRecord(const PartialRecord& record) {
  for (int i = 0; i < 10; ++i) {
    const std::string temp = "." + recordName_ + "." + RandomNameTag() + ".kestrelink-tmp";
    int fd = ::openat(folderFd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    bool ok = writeAll(fd, EncodePartialRecord(record)) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::renameat(folderFd_, temp.c_str(), folderFd_, recordName_.c_str()) == 0) return true;
    ::unlinkat(folderFd_, temp.c_str(), 0);
    return false;
  }
  return false;
}

ReceiverResume::Start ReceiverResume::begin(Engine& engine, const std::filesystem::path& folder,
                                            const std::string& name, const FileInfo& announced,
                                            const std::string& offeredBlock) {
  SessionContext& s = engine.session();
  closeAll();
  startPosition_ = 0;
  next_ = FileOffer{};
  partialName_ = name + kPartialSuffix;
  recordName_ = partialName_ + kRecordSuffix;
  partialPath_ = folder / partialName_;
  const char* shown = partialName_.c_str();
  // A partial is only ever kept for a length a ZMODEM position can reach.
  if (!announced.hasInfo || announced.length < 0 || announced.length > INT64_C(0xFFFFFFFF))
    return Start::Unavailable;
  // The folder is held open: every name below is looked up in it, whatever happens to
  // the path meanwhile. It must lie below the root as every file of the file layer does.
  if (!engine.fs().contains(partialPath_)) return Start::Unavailable;
  folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return Start::Unavailable;
  const PartialRecord offered{name, uint64_t(announced.length), announced.modificationTime};

  // Never through a link, never anything but a plain file of ours alone.
  int fd = ::openat(folderFd_, shown, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  bool fresh = false;
  if (fd < 0 && errno == ENOENT) {
    // A new partial: its record first, so that a partial never exists without one.
    if (!writeRecord(offered)) {
      s.ReportStatus("Cannot write %s: the file is not kept if it does not arrive whole",
                     recordName_.c_str());
      closeAll();
      return Start::Unavailable;
    }
    fd = ::openat(folderFd_, shown, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    fresh = fd >= 0;
  }
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !ownPlainFile(st))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    s.ReportStatus("%s is not a plain file of yours alone: left as it is", shown);
    closeAll();
    return Start::Unavailable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    closeAll();
    s.ReportStatus("%s is being received by another transfer", name.c_str());
    return Start::Busy;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  if (fresh) return Start::Partial;

  // Only a partial whose record names this very file is ours to use; anything else
  // (a file of the user's, one of another file, one a sender planted) stays untouched.
  const std::optional<PartialRecord> kept = readRecord();
  if (!kept || !(*kept == offered)) {
    if (!kept) s.ReportStatus("%s has no record of what it holds: left as it is", shown);
    else s.ReportStatus("%s is the start of another file: left as it is", shown);
    closeAll();
    return Start::Unavailable;
  }
  return takeUp(engine, uint64_t(st.st_size), offered, offeredBlock);
}

ReceiverResume::Start ReceiverResume::takeUp(Engine& engine, uint64_t have,
                                             const PartialRecord& offered,
                                             const std::string& offeredBlock) {
  SessionContext& s = engine.session();
  if (have > 0 && have <= offered.length) {
    const std::optional<uint32_t> crc = Crc32OfFileStart(fd_, have);
    const CrcAnswer answer =
        crc ? AskPartnerCrc(engine.frame(), uint32_t(have), *crc, offeredBlock, next_)
            : CrcAnswer::Differs;
    if (answer == CrcAnswer::OtherFile) {
      closeAll();  // the partial stays as it is, for the file it belongs to
      return Start::OtherFile;
    }
    if (answer == CrcAnswer::Agrees) {
      startPosition_ = uint32_t(have);
      s.ReportStatusAt(TransferStatus::Kind::Resuming, int64_t(startPosition_),
                       "Resuming at %u bytes", startPosition_);
      if (TransferObserver* o = s.observer()) o->progress(startPosition_);
      return Start::Partial;
    }
    s.ReportStatus("The partial %s differs from the sender's file: from 0", partialPath_.c_str());
  }
  // From 0: the record stays as it is, it names this file already.
  if (have > 0 && ::ftruncate(fd_, 0) != 0) {
    closeAll();
    return Start::Unavailable;
  }
  return Start::Partial;
}

std::unique_ptr<File> ReceiverResume::openForWriting() {
  if (fd_ < 0) return nullptr;
  // A second descriptor of the same open file: the lock stays with ours.
  std::unique_ptr<File> file = File::adopt(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  if (file && startPosition_ > 0 && !file->seek(startPosition_)) return nullptr;
  return file;
}

bool ReceiverResume::stillInPlace() const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(folderFd_, partialName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_ && st.st_nlink == 1;
}

std::error_code ReceiverResume::moveTo(const std::string& name) {
  if (!stillInPlace()) return std::make_error_code(std::errc::operation_not_permitted);
  const char* from = partialName_.c_str();
  if (::renameat2(folderFd_, from, folderFd_, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return errorFromErrno(errno);
  // A file system without the no-replace flag: a new link never replaces either.
  if (::linkat(folderFd_, from, folderFd_, name.c_str(), 0) != 0) return errorFromErrno(errno);
  ::unlinkat(folderFd_, from, 0);
  return {};
}

}  // namespace kestrel
