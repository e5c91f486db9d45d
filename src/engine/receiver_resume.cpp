#include "engine/receiver_resume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "engine/crc.h"
#include "engine/engine.h"
#include "kanji/file_names.h"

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

std::string readSmallFile(const std::string& hostPath) {
  std::string text;
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 4096) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
      text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

// Written beside its final place and renamed over it, so that a crash leaves the old
// record or the new one.
bool writeRecordAtomically(const std::string& hostPath, const PartialRecord& record) {
  std::string temp = hostPath + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, EncodePartialRecord(record)) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), hostPath.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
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

bool PartnerConfirmsCrc(FrameLayer& frame, uint32_t length, uint32_t crc) {
  for (int question = 0; question < 3; ++question) {
    frame.SendHexHeader(ZCRC, HeaderData::Position(length));
    const HeaderRead h = frame.ReceiveHeader();
    if (h.is(ZCRC)) return h.position() == crc;
    if (h.status == ReadStatus::Timeout || h.cancelled()) return false;
    if (h.is(ZFILE)) {
      // The sender announced the file again: it does not answer ZCRC.
      uint8_t dropped[1025];
      frame.ReceiveDataSubpacket(dropped, 1024);
      return false;
    }
  }
  return false;
}

ReceiverResume::~ReceiverResume() { release(); }

void ReceiverResume::release() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing lets the lock go
  lockFd_ = -1;
}

void ReceiverResume::finished(const FileSystem& fs) {
  if (lockFd_ < 0) return;
  fs.removeFile(recordPath_);
  release();
}

ReceiverResume::Start ReceiverResume::begin(Engine& engine, const std::filesystem::path& folder,
                                            const std::string& name, const FileInfo& announced) {
  SessionContext& s = engine.session();
  release();
  startPosition_ = 0;
  partialPath_ = folder / (name + kPartialSuffix);
  recordPath_ = folder / (name + kPartialSuffix + kRecordSuffix);
  // The partial and its record are opened here directly (a lock, a plain file only):
  // they must lie below the root as every file of the file layer does.
  if (!engine.fs().contains(partialPath_) || !engine.fs().contains(recordPath_))
    return Start::Unavailable;
  const std::string hostPartial = partialPath_.string(), hostRecord = recordPath_.string();

  // Never through a link, never anything but a plain file.
  int fd =
      ::open(hostPartial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Start::Unavailable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Start::Unavailable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    s.ReportStatus("%s is being received by another transfer", name.c_str());
    return Start::Busy;
  }
  lockFd_ = fd;

  const uint64_t have = uint64_t(st.st_size);
  const PartialRecord offered{name, uint64_t(announced.length), announced.modificationTime};
  const std::optional<PartialRecord> kept = DecodePartialRecord(readSmallFile(hostRecord));
  if (!kept && have > 0) {
    // Without its record nothing says the data are ours (a file of the user's, a
    // received file of that name): they stay, and this file goes the designed way.
    s.ReportStatus("%s has no record of what it holds: left as it is", partialPath_.c_str());
    release();
    return Start::Unavailable;
  }
  const bool sameFile = announced.hasInfo && announced.length >= 0 &&
                        announced.length <= INT64_C(0xFFFFFFFF) && kept && *kept == offered;
  if (sameFile && have > 0 && have <= offered.length) {
    std::optional<uint32_t> crc = Crc32OfFileStart(fd, have);
    if (crc && PartnerConfirmsCrc(engine.frame(), uint32_t(have), *crc)) {
      startPosition_ = uint32_t(have);
    } else {
      s.ReportStatus("The partial %s differs from the sender's file: from 0", partialPath_.c_str());
    }
  }

  if (startPosition_ == 0) {
    // The old contents go before the new record names them.
    if (::ftruncate(fd, 0) != 0) {
      release();
      return Start::Unavailable;
    }
    // Without a record the partial cannot be taken up later, but this receive goes on.
    if (!writeRecordAtomically(hostRecord, offered))
      s.ReportStatus("Cannot write %s", recordPath_.c_str());
  } else {
    s.ReportStatusAt(TransferStatus::Kind::Resuming, int64_t(startPosition_),
                     "Resuming at %u bytes", startPosition_);
    if (TransferObserver* o = s.observer()) o->progress(startPosition_);
  }
  return Start::Partial;
}

}  // namespace kestrel
