// A status line that keeps coming with the same words (a receiver asking for the same
// data again and again, a console's chatter on the line) is counted instead of written
// each time: the first is shown, then at most one line a second gives the count since,
// and what is left of the count is shown when other words come or the file changes.
// Owned by the terminal display; main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace kestrel::cli {

class RepeatedStatus {
 public:
  static constexpr uint64_t kIntervalMs = 1000;

  explicit RepeatedStatus(Clock& clock) : clock_(clock) {}
  // The lines to show now for a status in these words, in order: none (a repeat within
  // the second), the count ("ZRPOS (repeated 120 times)"), or the count left of other
  // words followed by the new line.
  std::vector<std::string> take(const std::string& line);
  // The count not yet shown ("" when there is none); the words stay, so that a repeat
  // after it is still counted.
  std::string flush();
  // Forgets the words: the next status is shown whatever it says (a new file).
  void reset();

 private:
  std::string countLine();
  Clock& clock_;
  std::string last_;  // the words shown last
  uint64_t shownMs_ = 0;
  uint64_t repeats_ = 0;  // repeats of them since they were last shown
};

}  // namespace kestrel::cli
