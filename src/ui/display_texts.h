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

// The file list's Size column: "1023", "2KB" (rounded to the nearest KB), "1.5MB",
// "5120.0MB" (files of 4 GiB and more too).
std::string FileSizeText(uint64_t size);

// The file list's Date column: "2002/03/05 09:07:03".
std::string FileDateText(const std::tm& local);
// The same from a file time, in the local time zone.
std::string FileDateText(FileTimePoint time);

// The progress dialog's size field: "1023 byte", or whole KB rounded halves up ("2 KB").
std::string ProgressSizeText(uint32_t bytes);

// The progress bar has kProgressSteps steps; the step for bytesDone of total
// (0 when no total is known).
// (0 when no total is known). Fine enough to move every second on a slow line.
constexpr int kProgressSteps = 1000;
int ProgressStep(int64_t bytesDone, int64_t total);

// A count with thousands separators: "1,234,567".
std::string GroupedNumber(int64_t n);
// "12,345 of 50,000 bytes (24.6%)"; "12,345 bytes" when the total is not known.
std::string BytesDoneText(int64_t done, int64_t total);
// "950 B/s", "1.9 KB/s", "2.3 MB/s"; "" when the rate is not known (negative).
std::string RateText(double bytesPerSecond);
// "0:20 left", "1:02:03 left"; "" when it cannot be told.
std::string TimeLeftText(int64_t remainingBytes, double bytesPerSecond);
// "File 2 of 3", "File 2" (count not known), with the batch's bytes when known:
// "File 2 of 3, 60,000 of 120,000 bytes of the batch". "" before the first file.
std::string BatchText(const BatchPosition& at, int64_t doneInFile);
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
