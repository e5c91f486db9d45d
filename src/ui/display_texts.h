// The texts and steps the window shows for files and transfers. Pure functions, no
// toolkit, so that they can be checked as tables.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>

#include "engine/session_context.h"
#include "platform/file_system.h"

namespace kestrel {
struct LineSettings;
}

namespace kestrel::ui {

// A size as the file list, the progress window and the command line show it, in binary
// units named as such: "1023 B", "1.5 KiB", "195.3 KiB", "28.6 MiB", "5.00 GiB".
std::string FileSizeText(uint64_t size);

// The file list's Date column: "2002/03/05 09:07:03".
std::string FileDateText(const std::tm& local);
// The same from a file time, in the local time zone.
std::string FileDateText(FileTimePoint time);

// The progress bars have kProgressSteps steps; the step for bytesDone of total (0 when
// no total is known). Fine enough to move every second on a slow line.
constexpr int kProgressSteps = 1000;
int ProgressStep(int64_t bytesDone, int64_t total);

// A count with thousands separators: "1,234,567".
std::string GroupedNumber(int64_t n);
// "24.6%" of a known total; "" when there is none.
std::string PercentText(int64_t done, int64_t total);
// A rate in the sizes' units: "950 B/s", "1.9 KiB/s", "2.3 MiB/s"; "" when the rate is
// not known (negative).
std::string RateText(double bytesPerSecond);
// A time span: "0:20", "1:02:03"; "" when negative.
std::string DurationText(int64_t seconds);
// Seconds until remainingBytes have gone at the rate; -1 when it cannot be told (no
// rate, nothing known, or longer than 99 hours).
int64_t SecondsLeft(int64_t remainingBytes, double bytesPerSecond);
// The status bar's line: "/dev/ttyUSB0 115200 8N1 RTS/CTS", from the settings the device
// holds (a refused setting shows the device's own value).
std::string LineSettingsText(const std::string& device, const LineSettings& line);

// The current rate of a transfer from (time, bytes) samples: over the last few seconds,
// so that it follows a line that slows down or stops.
class RateMeter {
 public:
  static constexpr uint64_t kWindowMs = 5000;
  static constexpr uint64_t kFirstEstimateMs = 1000;
  void reset(uint64_t nowMs, int64_t bytes);
  void add(uint64_t nowMs, int64_t bytes);
  // Bytes per second; -1 until kFirstEstimateMs have passed since the reset.
  double bytesPerSecond(uint64_t nowMs) const;

 private:
  struct Sample {
    uint64_t ms;
    int64_t bytes;
  };
  std::deque<Sample> samples_;
};

// The status line of a progress dialog: "OK" stays until an ordinary message replaces
// it, and a blank is written once. Each request says what the line must show now.
class StatusLine {
 public:
  enum class Show { Nothing, Text, Ok, Blank };
  Show message() {
    okShown_ = blankShown_ = false;
    return Show::Text;
  }
  Show ok() {
    if (okShown_) return Show::Nothing;
    okShown_ = true;
    blankShown_ = false;
    return Show::Ok;
  }
  Show blank() {
    if (blankShown_ || okShown_) return Show::Nothing;
    blankShown_ = true;
    okShown_ = false;
    return Show::Blank;
  }
  void reset() { okShown_ = blankShown_ = false; }
  bool okShown() const { return okShown_; }
  bool blankShown() const { return blankShown_; }

 private:
  bool okShown_ = false;
  bool blankShown_ = false;
};

}  // namespace kestrel::ui
