// The receiver and a file that is already where a received file goes.
//
// When a file is offered, before the sender hears our answer: nothing at the name, or
// the sender asked for the file only where one is here (ZMSKNOLOC) and none is: left
// out. A file at the name: the sender's request (protect, only newer, only different,
// ...) and then the user's rule or answer decide, the careful one winning; a file left
// out is answered with ZSKIP and the batch goes on. When the data are complete they
// replace the file, or go under a free name beside it ("name (1).ext", taken with a
// rename that never replaces, so that no file is ever overwritten by a race), as
// decided. Every replacement and every skip is said with its reason: on the status
// line, in the receive log and in the file's report.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "engine/engine.h"
#include "engine/existing_file_policy.h"
#include "engine/receiver.h"
#include "kanji/text_contents.h"
#include "platform/printable_text.h"

namespace kestrel {

using namespace zm;

namespace {

int64_t unixSeconds(FileTimePoint t) { return int64_t(std::chrono::system_clock::to_time_t(t)); }

// The user's side of a decision, in words.
const char* ruleWords(ExistingFileRule rule) {
  switch (rule) {
    case ExistingFileRule::Replace: return "the rule for existing files: replace";
    case ExistingFileRule::KeepBoth: return "the rule for existing files: keep both";
    case ExistingFileRule::Skip: return "the rule for existing files: skip";
    case ExistingFileRule::Ask: break;
  }
  return "as answered";
}

}  // namespace

bool Receiver::settleTakenName() {
  // What takeFileName found at the name (a link or anything else but a file is refused
  // there already).
  const FileStatus& here = targetStatus_;
  if (here.kind != EntryKind::File) {
    if (skipIfAbsent_)
      return leaveOut("the sender sends it only to replace a file of that name, and none is here");
    return true;
  }
  const ExistingFacts facts{int64_t(here.size), unixSeconds(here.lastWrite)};
  const IncomingFacts incoming{
      info_.hasInfo && info_.length != FileInfo::kDefaultLength ? info_.length : -1,
      int64_t(info_.modificationTime)};
  const SenderWish wish = SenderWishFor(fileManagement_, facts, incoming);
  if (wish.choice == ExistingChoice::Skip) return leaveOut(wish.why);
  if (wish.compareCrc && sameCrcAsSender(facts.size))
    return leaveOut("the same file is here: same length and CRC");

  const ExistingFileRule rule = request_.existingFiles;
  const ExistingChoice mine =
      rule == ExistingFileRule::Ask ? ChoiceOf(askAboutTakenName(here)) : ChoiceOf(rule);
  const ExistingChoice choice = MoreCareful(wish.choice, mine);
  const bool senderDecided = wish.choice == choice && !wish.why.empty();
  switch (choice) {
    case ExistingChoice::Skip:
      return leaveOut(std::string("a file of that name is here; ") + ruleWords(rule));
    case ExistingChoice::KeepBoth:
      takenPlan_ = TakenPlan::KeepBoth;
      takenWhy_ = senderDecided ? wish.why : ruleWords(rule);
      return true;
    case ExistingChoice::Replace:
      takenPlan_ = TakenPlan::Replace;
      takenWhy_ = !wish.replaceWhy.empty() ? wish.replaceWhy : ruleWords(rule);
      return true;
  }
  return true;
}

ExistingFileAnswer Receiver::askAboutTakenName(const FileStatus& here) {
  TransferObserver* observer = engine_.session().observer();
  // Nobody to ask: nothing is replaced.
  if (!observer) return ExistingFileAnswer::Skip;
  ExistingFileQuestion question;
  question.name = displayName_;
  question.path = finalPath_;
  question.incomingSize =
      info_.hasInfo && info_.length != FileInfo::kDefaultLength ? info_.length : -1;
  question.incomingTime = int64_t(info_.modificationTime);
  question.existingSize = int64_t(here.size);
  question.existingTime = unixSeconds(here.lastWrite);
  question.append = append_;
  const ExistingFileAnswer answer = observer->askExistingFile(question);
  engine_.session().CheckCancel();
  // While the question was open the sender may have offered the file again, more than
  // once: those offers are this one, already being answered.
  engine_.line().Purge();
  return answer;
}

bool Receiver::sameCrcAsSender(int64_t length) {
  // A length the protocol's positions cannot carry cannot be compared: it may differ.
  if (length <= 0 || length > int64_t(UINT32_MAX)) return length == 0;
  const int fd = ::open(finalPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::optional<uint32_t> crc = Crc32OfFileStart(fd, uint64_t(length));
  ::close(fd);
  return crc && PartnerConfirmsCrc(engine_.frame(), uint32_t(length), *crc);
}

bool Receiver::leaveOut(const std::string& why) {
  existingAction_ = ExistingFileAction::Skipped;
  refusedOffer_ = offer_;
  log_.note(EscapeControls("Skipped " + displayName_ + ": " + why));
  return refuseFile(why.c_str());
}

bool Receiver::repeatsRefusedOffer() const {
  return !refusedOffer_.empty() &&
         refusedOffer_.compare(0, std::string::npos, reinterpret_cast<const char*>(fileBuffer_),
                               size_t(std::max(fileBlockLength_, 0))) == 0;
}

void Receiver::sayExisting(TransferStatus::Kind kind, const std::string& text) {
  engine_.session().ReportStatus(kind, "%s", text.c_str());
  log_.note(EscapeControls(text));
}

std::optional<bool> Receiver::moveToName(bool converting) {
  const FileSystem& fs = engine_.fs();
  if (takenPlan_ == TakenPlan::KeepBoth) return moveBesideTaken(converting);
  // A regular file that came to the name while the data arrived was never decided
  // about: it stays, and the data go beside it.
  auto cameMeanwhile = [&] {
    return takenPlan_ == TakenPlan::Free && fs.entryKind(finalPath_) == EntryKind::File;
  };
  bool replaced = false;
  if (converting) {
    if (fs.exists(finalPath_)) {
      if (cameMeanwhile()) return moveBesideTaken(converting);
      if (std::optional<bool> ended = makeRoom()) return ended;
      replaced = true;
    }
    const TransferSettings& o = request_.settings;
    if (convertReceivedTextFile(engine_.kanji(), fs, o.localText, o.partnerText, tempPath_.string(),
                                finalPath_.string()) == kKanjiOk) {
      fs.removeFile(tempPath_);
    } else if (fs.exists(finalPath_) && fs.removeFile(finalPath_)) {
      return keepInTemporaryFile("Cannot replace");
    } else if (renameData(finalPath_)) {
      return keepInTemporaryFile("Cannot rename to");
    }
  } else if (const std::error_code renamed = renameData(finalPath_)) {
    // The rename never replaces: a file there is removed first, unless it is read-only.
    if (renamed != std::errc::file_exists) return keepInTemporaryFile("Cannot rename to");
    if (cameMeanwhile()) return moveBesideTaken(converting);
    if (std::optional<bool> ended = makeRoom()) return ended;
    if (renameData(finalPath_)) return keepInTemporaryFile("Cannot rename to");
    replaced = true;
  }
  if (replaced && takenPlan_ != TakenPlan::Free) {
    existingAction_ = append_ ? ExistingFileAction::Appended : ExistingFileAction::Replaced;
    existingNote_ = std::string(append_ ? "appended to the file that was here; "
                                        : "replaced the file that was here; ") +
                    takenWhy_;
    sayExisting(TransferStatus::Kind::Message, std::string(append_ ? "Appended to " : "Replaced ") +
                                                   displayName_ + ": " + takenWhy_);
  }
  return std::nullopt;
}

std::optional<bool> Receiver::moveBesideTaken(bool converting) {
  const FileSystem& fs = engine_.fs();
  const std::string name = finalPath_.filename().string();
  for (int n = 1; n <= kNumberedNames; ++n) {
    const std::filesystem::path beside = request_.folder / NumberedName(name, n, kMaxNameBytes);
    if (beside == tempPath_) continue;
    if (converting) {
      // The converter writes to a name: a new file made there first is ours, so that
      // nothing else is replaced.
      std::error_code error;
      std::unique_ptr<File> made = fs.open(beside, FileSystem::OpenMode::CreateNew, error);
      if (!made) {
        if (error == std::errc::file_exists) continue;
        return keepInTemporaryFile("Cannot store beside");
      }
      made->close();
      const TransferSettings& o = request_.settings;
      if (convertReceivedTextFile(engine_.kanji(), fs, o.localText, o.partnerText,
                                  tempPath_.string(), beside.string()) == kKanjiOk) {
        fs.removeFile(tempPath_);
      } else if (fs.removeFile(beside) || renameData(beside)) {
        return keepInTemporaryFile("Cannot store beside");
      }
    } else if (const std::error_code renamed = renameData(beside)) {
      if (renamed == std::errc::file_exists) continue;
      return keepInTemporaryFile("Cannot store beside");
    }
    const std::string stored = beside.filename().string();
    const std::string why =
        takenPlan_ == TakenPlan::KeepBoth ? takenWhy_ : "it came while the file arrived";
    finalPath_ = beside;
    existingAction_ = ExistingFileAction::KeptBoth;
    existingNote_ = "stored as " + stored + " beside the file that is there; " + why;
    sayExisting(TransferStatus::Kind::Message,
                "Kept both: " + displayName_ + " stored as " + stored);
    return std::nullopt;
  }
  return keepInTemporaryFile("No free name beside");
}

std::optional<bool> Receiver::makeRoom() {
  // A file already at the name (the decision was to replace it) is removed, unless it is
  // read-only. Nothing once the name is free, else how this file ended (kept elsewhere,
  // or failed).
  SessionContext& s = engine_.session();
  const FileSystem& fs = engine_.fs();
  std::error_code error;
  const FileStatus existing = fs.status(finalPath_, error);
  if (error) {
    nameTemporaryFile();  // the data stay whole in a temporary file, where they can
    return failClose("Cannot read attributes: " + displayName_);
  }
  if (existing.readOnly) {
    if (!nameTemporaryFile())
      return failClose(displayName_ + " is read only, and the data could not be kept");
    s.ReportStatus(TransferStatus::Kind::FileProblem, "%s is read only. The data is in %s",
                   displayName_.c_str(), tempPath_.c_str());
    log_.note(EscapeControls("Kept " + displayName_ + ": it is read only; the data is in " +
                             tempPath_.string()));
    reportFile(FileOutcome::Skipped, tempPath_,
               "a read-only file of that name is kept; the data is in " + tempPath_.string());
    return true;
  }
  if (fs.removeFile(finalPath_)) return keepInTemporaryFile("Cannot replace");
  return std::nullopt;
}

}  // namespace kestrel
