/*
 * Reads the two ZMODEM dialog fields as numbers with ScanLong, range-checks each one in
 * CheckZmodemFields, and copies the checked values into an options block in StoreZmodemFields.
 * Each field is judged on its own, so the check can refuse either field or both. StoreZmodemFields
 * copies check.ack and check.window as they stand, so it belongs after a check whose accepted() is
 * true; a refused field leaves its value at 0.
 */
#include "settings/zmodem_option_rules.h"

#include <limits>

namespace kestrel {
namespace {

// The white space "%ld" skips (isspace in the C locale).
bool isScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<int64_t> ScanLong(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isScanSpace(text[i])) ++i;
  bool negative = false;
  // The sign is taken before the digit test, so a sign alone, or a sign followed by a space, gives
  // nullopt.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;

  // Accumulate as a negative number so that the most negative value fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // value*10 - digit stays at or above kMin exactly when value >= (kMin + digit) / 10, because
    // division truncates toward zero. Once overflow is set, the remaining digits are still read
    // but no longer change value.
    if (value < (kMin + digit) / 10) overflow = true;
    if (!overflow) value = value * 10 - digit;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (!negative) {
    // Digits that come to exactly kMin without a minus sign cannot be negated, so
    // "9223372036854775808" becomes the maximum.
    if (value == kMin) return std::numeric_limits<int64_t>::max();
    value = -value;
  }
  return value;
}

ZmodemFieldCheck CheckZmodemFields(std::string_view ackText, std::string_view windowText) {
  ZmodemFieldCheck check;
  // Text such as "12abc" is accepted as 12, because ScanLong stops at the first non-digit; a
  // negative value is refused.
  if (auto ack = ScanLong(ackText); ack && *ack >= 0 && *ack <= maxRecvAckInterval) {
    check.ackAccepted = true;
    check.ack = int32_t(*ack);
  }
  // The upper bound makes the narrowing to int32_t exact, so "2147483648" is refused instead of
  // wrapping.
  if (auto window = ScanLong(windowText);
      window && *window >= 0 && *window <= std::numeric_limits<int32_t>::max()) {
    check.windowAccepted = true;
    check.window = int32_t(*window);
  }
  return check;
}

ZmodemOptions StoreZmodemFields(const ZmodemFieldCheck& check, bool windowNotUsed,
                                bool escapeAllControl) {
  ZmodemOptions block;
  block.recvAckInterval = check.ack;
  block.sendWindowLength = check.window;
  block.sendWindowOff = windowNotUsed ? 1 : 0;
  block.escapeAllControl = escapeAllControl ? 1 : 0;
  return block;
}

}  // namespace kestrel
