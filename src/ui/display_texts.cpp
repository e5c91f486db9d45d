/*
 * Formats sizes, dates, counts, percentages, rates and durations for display, and measures a
 * transfer's rate over a sliding window of samples. RateMeter::bytesPerSecond returns -1 when it
 * has no rate; RateText turns a negative rate into an empty text, and SecondsLeft turns a rate of
 * zero or less into -1.
 */
#include "ui/display_texts.h"

#include <cinttypes>
#include <cstdio>

#include "platform/line_settings.h"
#include "settings/transfer_options.h"

namespace kestrel::ui {

std::string FileSizeText(uint64_t size) {
  char buf[32];
  // Each unit starts at 1024 of the one below. 1536 gives "1.5 KiB", but 1048575 gives "1024.0
  // KiB", because it is still below the MiB bound.
  if (size < 1024) {
    std::snprintf(buf, sizeof buf, "%d B", static_cast<int>(size));
  } else if (size < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", double(size) / 1024);
  } else if (size < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", double(size) / (1024 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GiB", double(size) / (1024.0 * 1024 * 1024));
  }
  return buf;
}

std::string FileDateText(const std::tm& t) {
  char buf[64];
  // tm counts years from 1900 and months from 0, hence the two offsets.
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string FileDateText(FileTimePoint time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // A time that cannot be converted gives an empty text.
  if (!localtime_r(&t, &local)) return std::string();
  return FileDateText(local);
}

int ProgressStep(int64_t bytesDone, int64_t total) {
  if (total <= 0) return 0;
  // Rounded to the nearest step: 2 bytes of 3 gives 666.67 + 0.5, which is step 667.
  return static_cast<int>(
      static_cast<double>(bytesDone) * kProgressSteps / static_cast<double>(total) + 0.5);
}

std::string GroupedNumber(int64_t n) {
  // For 1234567 (7 digits) a comma goes before the indices 1 and 4, where 6 and 3 digits remain:
  // "1,234,567".
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string PercentText(int64_t done, int64_t total) {
  if (total <= 0) return std::string();
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f%%",
                100.0 * static_cast<double>(done) / static_cast<double>(total));
  return percent;
}

std::string RateText(double bytesPerSecond) {
  if (bytesPerSecond < 0) return std::string();
  return FileSizeText(static_cast<uint64_t>(bytesPerSecond + 0.5)) + "/s";
}

std::string DurationText(int64_t seconds) {
  if (seconds < 0) return std::string();
  char buf[32];
  if (seconds >= 3600) {
    // Hours do not wrap: 90061 seconds gives "25:01:01".
    std::snprintf(buf, sizeof buf, "%" PRId64 ":%02d:%02d", seconds / 3600, int(seconds / 60 % 60),
                  int(seconds % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%d:%02d", int(seconds / 60), int(seconds % 60));
  }
  return buf;
}

int64_t SecondsLeft(int64_t remainingBytes, double bytesPerSecond) {
  if (bytesPerSecond <= 0 || remainingBytes < 0) return -1;
  const double seconds = static_cast<double>(remainingBytes) / bytesPerSecond;
  // An estimate above 99 hours is reported as unknown.
  if (seconds > 99.0 * 3600) return -1;
  return static_cast<int64_t>(seconds + 0.5);
}

std::string LineSettingsText(const std::string& device, const LineSettings& line) {
  std::string text = device + " " + DescribeLineSettings(line);
  text += line.handshake == Handshake::RtsCts    ? " RTS/CTS"
          : line.handshake == Handshake::XonXoff ? " XON/XOFF"
                                                 : "";
  return text;
}

void RateMeter::reset(uint64_t nowMs, int64_t bytes) {
  samples_.clear();
  samples_.push_back({nowMs, bytes});
}

void RateMeter::add(uint64_t nowMs, int64_t bytes) {
  // The first sample, or a byte count lower than the last one, starts the measurement again from
  // this sample.
  if (samples_.empty() || bytes < samples_.back().bytes) {
    reset(nowMs, bytes);
    return;
  }
  samples_.push_back({nowMs, bytes});
  // Keep one sample at or before the window's start, so that the window is always full.
  while (samples_.size() > 2 && nowMs - samples_[1].ms >= kWindowMs) samples_.pop_front();
}

double RateMeter::bytesPerSecond(uint64_t nowMs) const {
  if (samples_.empty()) return -1;
  uint64_t span = nowMs - samples_.front().ms;
  // Samples of 0 bytes at 0 ms and 3000 bytes at 2000 ms give 3000 * 1000 / 2000 = 1500 B/s.
  if (span < kFirstEstimateMs) return -1;
  // A line that stopped shows its rate falling, not the last one it had.
  return static_cast<double>(samples_.back().bytes - samples_.front().bytes) * 1000.0 /
         static_cast<double>(span);
}

}  // namespace kestrel::ui
