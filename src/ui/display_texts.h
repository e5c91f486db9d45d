// The texts and steps the window shows for files and transfers. Pure functions, no
// toolkit, so that they can be checked as tables.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kestrel::ui {

// The file list's Size column, from the low 32 bits of the size alone: "1023",
// "2KB" (rounded to the nearest KB), "1.5MB".
std::string FileSizeText(uint32_t sizeLow);

// The file list's Date column: "2002/03/05 09:07:03".
std::string FileDateText(const std::tm& local);
// The same from a Unix time, in the local time zone.
std::string FileDateText(int64_t unixSeconds);

// The progress dialog's size field: "1023 byte", or whole KB rounded halves up ("2 KB").
std::string ProgressSizeText(uint32_t bytes);

// The progress bar has kProgressSteps steps; the step for bytesDone of total
// (0 when no total is known).
constexpr int kProgressSteps = 25;
int ProgressStep(int64_t bytesDone, int64_t total);

// The status line of a progress dialog: "OK" stays until an ordinary message replaces
// it, and a blank is written once. Each request says what the line must show now.
class StatusLine {
 public:
  enum class Show { Nothing, Text, Ok, Blank };
  Show message() { okShown_ = blankShown_ = false; return Show::Text; }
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
