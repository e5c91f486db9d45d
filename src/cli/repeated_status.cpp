/*
 * Counts repeats of one status line: take shows new words at once and holds back identical ones,
 * giving a count line at most once per kIntervalMs. flush gives any pending count before other
 * words replace the held ones.
 */
#include "cli/repeated_status.h"

#include "cli/translate.h"

namespace kestrel::cli {

std::vector<std::string> RepeatedStatus::take(const std::string& line) {
  const uint64_t now = clock_.nowMs();
  if (!last_.empty() && line == last_) {
    ++repeats_;
    // Within the interval only the count grows. Shown at 1000 ms, a repeat at 1500 returns
    // nothing, one at 2000 returns the count.
    if (now - shownMs_ < kIntervalMs) return {};
    return {countLine()};
  }
  std::vector<std::string> lines;
  if (std::string left = flush(); !left.empty()) lines.push_back(std::move(left));
  last_ = line;
  shownMs_ = now;
  lines.push_back(line);
  return lines;
}

std::string RepeatedStatus::flush() { return repeats_ == 0 ? std::string() : countLine(); }

void RepeatedStatus::reset() {
  last_.clear();
  repeats_ = 0;
}

std::string RepeatedStatus::countLine() {
  const std::string line =
      repeats_ == 1 ? Format(Tr("{} (repeated once)"), {last_})
                    : Format(Tr("{} (repeated {} times)"), {last_, std::to_string(repeats_)});
  // Resetting the count and the time starts the next interval from this count line.
  repeats_ = 0;
  shownMs_ = clock_.nowMs();
  return line;
}

}  // namespace kestrel::cli
