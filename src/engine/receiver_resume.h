// Resuming an interrupted receive: the partial file kept beside where a file goes, the
// small record of what the sender announced for it, and the check that the partial is
// the start of the file the sender offers again.
//
// With resume on, a binary file NAME is written to "NAME.part" in the receive folder,
// never to NAME itself, and "NAME.part.info" (written atomically) records the name,
// length and modification time the sender announced. A receive that fails or is
// cancelled keeps both (and says so); one that is killed leaves both behind. When a
// sender later offers a file of the same name, length and time and the partial is no
// longer than that length, the receiver asks the sender for the CRC-32 of the
// partial's length (ZCRC with the length as position; the sender answers ZCRC with the
// CRC as position) and takes the file up at that length only when the CRCs agree; a
// different CRC, or no answer in time, starts the partial again from 0.
//
// A partial is only ever one of ours, and cannot be turned against the user:
//  - It is opened once, without following a link, relative to the receive folder's own
//    descriptor, and checked through its descriptor to be a regular file with a single
//    link, owned by this user. That descriptor is used to the end: the CRC, the data,
//    the times. The partial is never opened by name again.
//  - It is used only when its record matches the file offered. A partial without a
//    readable record, or whose record names another file, may not be ours (or is a
//    file the user keeps): it is left exactly as it is, and the file comes the usual
//    way through a temporary file.
//  - It takes the file's name with a rename that never replaces, from the folder's
//    descriptor, and only after checking that the name still holds the very file
//    written (a link or another file swapped in meanwhile is left where it is and the
//    file fails).
//  - Received names that are ours (NAME.part.info always, NAME.part with resume on) are
//    refused (ResumeNameProblem), so a sender cannot plant a record or a partial.
//
// A partial being written is locked (flock), so a second receive of the same name into
// the same folder, in this program or another one, is refused instead of mixing two
// files in one partial.
//
// Used by the Receiver on its worker thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/file_info.h"
#include "engine/zmodem.h"

namespace kestrel {

class Engine;
class File;
class FrameLayer;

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

// A ZFILE the sender sent: its header and its information block.
struct FileOffer {
  HeaderData header;
  std::vector<uint8_t> block;
};

// How the sender answered our question for the CRC of a partial's length.
enum class CrcAnswer {
  Agrees,
  Differs,
  NoAnswer,   // a timeout, a cancel, three other headers, or the same ZFILE again (a
              // sender that does not know ZCRC)
  OtherFile,  // the sender went on and offers another file (its ZFILE in `next`)
};
// Asks the sender for the CRC-32 of the first length bytes of the file it offered with
// `offered` (that ZFILE's block) and compares it with crc. A damaged ZFILE block is
// answered with ZNAK, as anywhere else, and the question goes on.
CrcAnswer AskPartnerCrc(FrameLayer& frame, uint32_t length, uint32_t crc,
                        const std::string& offered, FileOffer& next);
// The same question where no file is at stake (is the file here the sender's?): true
// only when the CRCs agree.
bool PartnerConfirmsCrc(FrameLayer& frame, uint32_t length, uint32_t crc);

// Six random letters and digits, for names of our own that nobody can guess.
std::string RandomNameTag();

// Why a received name cannot be stored (it is one of our resume files), or nullptr.
const char* ResumeNameProblem(const std::string& name, bool resumeOn);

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
    Partial,      // written to the partial (openForWriting) from startPosition()
    Unavailable,  // no partial can be kept for it: written as if resume were off
    Busy,         // another receive is writing the same partial: refuse the file
    OtherFile,    // the sender went on to another file (nextOffer()) before answering
  };

  // Whether a file can be kept as a partial: resume is on, the data reach the disk as
  // they come (binary: no line-end or kanji conversion) and the sender did not ask to
  // append.
  static bool Applies(bool resumeOn, bool binary, bool append) {
    return resumeOn && binary && !append;
  }

  // Prepares the partial of `name` (already a plain name) in `folder`, a folder below
  // the root, for the file the sender offered with `offered` (its ZFILE block):
  // decides where the file starts (asking the sender for its CRC when the partial may
  // be taken up), empties the partial and writes a new record when it starts from 0,
  // and reports "Resuming at N bytes" otherwise.
  Start begin(Engine& engine, const std::filesystem::path& folder, const std::string& name,
              const FileInfo& announced, const std::string& offered);
  const std::filesystem::path& partialPath() const { return partialPath_; }
  uint32_t startPosition() const { return startPosition_; }
  const FileOffer& nextOffer() const { return next_; }

  // The partial for writing, through the descriptor begin() opened, at
  // startPosition(); nullptr when that cannot be done.
  std::unique_ptr<File> openForWriting();

  // Whether the partial's name still holds the very file written (not a link or
  // another file put in its place).
  bool stillInPlace() const;
  // Gives the partial the name `name` in the same folder, never replacing anything
  // there (file_exists then), after checking stillInPlace (operation_not_permitted
  // when it is not).
  std::error_code moveTo(const std::string& name);

  // The file is complete under its own name: its record goes, and the lock with it.
  void finished();
  // The partial stays as it is (a failure, a cancel); the lock is let go.
  void release();

 private:
  // The partial is ours and this file's (its record matches): where the file starts.
  Start takeUp(Engine& engine, uint64_t have, const PartialRecord& offered,
               const std::string& offeredBlock);
  bool writeRecord(const PartialRecord& record);
  std::optional<PartialRecord> readRecord() const;
  void closeAll();

  int folderFd_ = -1;
  int fd_ = -1;  // the partial, locked
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string partialName_, recordName_;
  std::filesystem::path partialPath_;
  uint32_t startPosition_ = 0;
  FileOffer next_;
};

}  // namespace kestrel
