#include "engine/existing_file_policy.h"

namespace kestrel {

ExistingChoice ChoiceOf(ExistingFileRule rule) {
  switch (rule) {
    case ExistingFileRule::Replace: return ExistingChoice::Replace;
    case ExistingFileRule::KeepBoth: return ExistingChoice::KeepBoth;
    case ExistingFileRule::Skip:
    case ExistingFileRule::Ask: break;
  }
  return ExistingChoice::Skip;
}

ExistingChoice ChoiceOf(ExistingFileAnswer answer) {
  switch (answer) {
    case ExistingFileAnswer::Replace: return ExistingChoice::Replace;
    case ExistingFileAnswer::KeepBoth: return ExistingChoice::KeepBoth;
    case ExistingFileAnswer::Skip: break;
  }
  return ExistingChoice::Skip;
}

SenderWish SenderWishFor(FileManagement request, const ExistingFacts& here,
                         const IncomingFacts& incoming) {
  SenderWish wish;
  auto keep = [&wish](const char* why) {
    wish.choice = ExistingChoice::Skip;
    wish.why = why;
    return wish;
  };
  const bool timeKnown = incoming.time != 0;
  const bool lengthKnown = incoming.length >= 0;
  const bool newer = timeKnown && incoming.time > here.time;
  switch (request) {
    case FileManagement::Replace: wish.replaceWhy = "the sender asked to replace it"; return wish;
    case FileManagement::Append: wish.replaceWhy = "the sender asked to append to it"; return wish;
    case FileManagement::Protect:
      return keep("the sender asked not to replace a file that is here");
    case FileManagement::Rename:
      wish.choice = ExistingChoice::KeepBoth;
      wish.why = "the sender asked to keep the file that is here";
      return wish;
    case FileManagement::Newer:
      // A file without a time cannot be shown to be newer: the file here stays.
      if (!newer)
        return keep("the file here is not older; the sender asked to replace only an older one");
      wish.replaceWhy = "the sender's file is newer";
      return wish;
    case FileManagement::NewerOrLonger:
      if (newer) wish.replaceWhy = "the sender's file is newer";
      else if (lengthKnown && incoming.length > here.size)
        wish.replaceWhy = "the sender's file is longer";
      else
        return keep(
            "the file here is neither older nor shorter; the sender asked to replace only an "
            "older or shorter one");
      return wish;
    case FileManagement::Different:
    case FileManagement::Crc:
      // Another length is another file; the same length takes the CRCs of the two to
      // tell. What cannot be compared may differ.
      if (lengthKnown && incoming.length == here.size) wish.compareCrc = true;
      wish.replaceWhy = "the sender's file differs";
      return wish;
    case FileManagement::None: break;
  }
  // No request (or one unknown here): the user's rule alone decides.
  return wish;
}

std::string NumberedName(const std::string& name, int n, size_t maxBytes) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    dot = name.size();
  } else if (dot > 4 && name.compare(dot - 4, 4, ".tar") == 0) {
    dot -= 4;  // "backup (1).tar.gz", not "backup.tar (1).gz"
  }
  std::string stem = name.substr(0, dot);
  const std::string tail = " (" + std::to_string(n) + ")" + name.substr(dot);
  if (stem.size() + tail.size() > maxBytes) {
    size_t keep = maxBytes > tail.size() ? maxBytes - tail.size() : 0;
    // Back to the start of a UTF-8 character: a cut never leaves half of one.
    while (keep > 0 && keep < stem.size() &&
           (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
      --keep;
    stem.resize(keep);
  }
  return stem + tail;
}

}  // namespace kestrel
