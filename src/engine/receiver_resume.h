// Resuming an interrupted receive: the partial file kept beside where a file goes, the
// small record of what the sender announced for it, and the check that the partial is
// the start of the file the sender offers again.
//
// With resume on, a binary file NAME is written to "NAME.part" in the receive folder,
// never to NAME itself, and "NAME.part.info" (written atomically) records the name,
// length and modification time the sender announced. A receive that fails, is
// cancelled or is killed leaves both behind. When a sender later offers a file of the
// same name, length and time and the partial is no longer than that length, the
// receiver asks the sender for the CRC-32 of the partial's length (ZCRC with the length
// as position; the sender answers ZCRC with the CRC as position) and takes the file up
// at that length only when the CRCs agree. Anything else (a different announcement, a
// larger partial, a different CRC, no answer in time) starts the file from 0. A
// partial without a readable record (missing or damaged) may not be ours at all: it is
// left as it is and the file comes from 0 through the designed temporary file. Only
// the data of a complete file gets its name; the record goes once it has.
//
// A partial being written is locked (flock), so a second receive of the same name into
// the same folder, in this program or another one, is refused instead of mixing two
// files in one partial.
//
// Used by the Receiver on its worker thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/file_info.h"

namespace kestrel {

class Engine;
class FrameLayer;
class FileSystem;

// What the sender announced for a partial file.
struct PartialRecord {
  std::string name;
  uint64_t length = 0;
  uint32_t modificationTime = 0;
  bool operator==(const PartialRecord&) const = default;
};

// The record's file contents, and back; nullopt for anything that is not exactly such
// a record (damaged, cut short, another format).
std::string EncodePartialRecord(const PartialRecord& record);
std::optional<PartialRecord> DecodePartialRecord(const std::string& text);

// The CRC-32 of the first length bytes of an open file (positioned reads; the file's
// offset is left alone). nullopt when the file is shorter or cannot be read.
std::optional<uint32_t> Crc32OfFileStart(int fd, uint64_t length);

// Asks the sender for the CRC-32 of the first length bytes of its file and compares it
// with crc. false when it differs, or when no ZCRC answer comes: a timeout, the ZFILE
// again (a sender that does not know ZCRC), or three other headers.
bool PartnerConfirmsCrc(FrameLayer& frame, uint32_t length, uint32_t crc);

class ReceiverResume {
 public:
  static constexpr const char* kPartialSuffix = ".part";
  static constexpr const char* kRecordSuffix = ".info";

  ReceiverResume() = default;
  ~ReceiverResume();
  ReceiverResume(const ReceiverResume&) = delete;
  ReceiverResume& operator=(const ReceiverResume&) = delete;

  // How a file is taken on.
  enum class Start {
    Partial,      // written to partialPath() from startPosition()
    Unavailable,  // no partial can be kept for it: written as if resume were off
    Busy,         // another receive is writing the same partial: refuse the file
  };

  // Whether a file can be kept as a partial: resume is on, the data reach the disk as
  // they come (binary: no line-end or kanji conversion) and the sender did not ask to
  // append.
  static bool Applies(bool resumeOn, bool binary, bool append) {
    return resumeOn && binary && !append;
  }

  // Prepares the partial of `name` (already a plain name) in the device folder:
  // decides where the file starts (asking the sender for its CRC when the partial may
  // be taken up), empties the partial and writes a new record when it starts from 0,
  // and reports "Resuming at N bytes" otherwise.
  Start begin(Engine& engine, const std::filesystem::path& folder, const std::string& name,
              const FileInfo& announced);
  const std::filesystem::path& partialPath() const { return partialPath_; }
  uint32_t startPosition() const { return startPosition_; }

  // The file is complete under its own name: its record goes, and the lock with it.
  void finished(const FileSystem& fs);
  // The partial stays as it is (a failure, a cancel); the lock is let go.
  void release();

 private:
  int lockFd_ = -1;
  std::filesystem::path partialPath_;
  std::filesystem::path recordPath_;
  uint32_t startPosition_ = 0;
};

}  // namespace kestrel
