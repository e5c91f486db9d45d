// What becomes of a received file whose name is taken by a file already in the folder:
// the sender's management request (ZF1 of ZFILE) weighed against the file that is
// there, then against the user's rule, the careful one of the two winning. Pure
// functions; the receiver gathers the facts and carries the choice out.
//
//   SenderWish wish = SenderWishFor(FileManagement::Newer, here, incoming);
//   ExistingChoice choice = MoreCareful(wish.choice, ChoiceOf(request.existingFiles));
//
// Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/transfer.h"
#include "engine/zmodem.h"

namespace kestrel {

// The ways a taken name can go, from the least careful to the most: of two wishes,
// the later one in this order is done (a kept file over a replaced one, a file left
// out over one stored under another name).
enum class ExistingChoice : uint8_t { Replace = 0, KeepBoth = 1, Skip = 2 };

inline ExistingChoice MoreCareful(ExistingChoice a, ExistingChoice b) { return a > b ? a : b; }
// The user's rule as a choice (Ask: the observer's answer decides; Skip until then).
ExistingChoice ChoiceOf(ExistingFileRule rule);
ExistingChoice ChoiceOf(ExistingFileAnswer answer);

// The file that is there, and what the sender announced (0 or -1: not announced).
struct ExistingFacts {
  int64_t size = 0;
  int64_t time = 0;  // last write, Unix seconds
};
struct IncomingFacts {
  int64_t length = -1;  // -1: not announced
  int64_t time = 0;     // Unix seconds; 0: not announced
};

// What the sender's request makes of a taken name.
struct SenderWish {
  ExistingChoice choice = ExistingChoice::Replace;
  // Why, in words, when the request keeps the file that is there ("" when it asked
  // nothing or agrees to a replacement).
  std::string why;
  // Replace: the words of a request that asked for it ("the sender asked to replace it").
  std::string replaceWhy;
  // Lengths that agree under ZMDIFF or ZMCRC: only the CRCs of the two files can tell.
  // choice is Replace; the receiver asks the sender and leaves the file out when they
  // agree.
  bool compareCrc = false;
};
SenderWish SenderWishFor(FileManagement request, const ExistingFacts& here,
                         const IncomingFacts& incoming);

// "name (1).ext": the n-th name tried beside a taken one (n from 1). A name whose only
// dot leads it has no extension (".bashrc (1)"); a ".tar.gz" and the like stay whole.
// The stem is cut, at a character boundary, so that the name has at most maxBytes.
std::string NumberedName(const std::string& name, int n, size_t maxBytes);

}  // namespace kestrel
