#include "ui/display_texts.h"

#include <cstdio>

namespace kestrel::ui {

std::string FileSizeText(uint32_t sizeLow) {
  char buf[32];
  if (sizeLow < 1024) {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(sizeLow));
  } else if (sizeLow < 1048576) {
    std::snprintf(buf, sizeof buf, "%dKB", static_cast<int>(sizeLow / 1024.0 + 0.5));
  } else {
    std::snprintf(buf, sizeof buf, "%.1fMB", sizeLow / 1048576.0);
  }
  return buf;
}

std::string FileDateText(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string FileDateText(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::string();
  return FileDateText(local);
}

std::string ProgressSizeText(uint32_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%d byte", static_cast<int>(bytes));
  } else {
    // 64-bit so that the rounding cannot wrap for sizes near 4 GiB.
    std::snprintf(buf, sizeof buf, "%d KB", static_cast<int>((uint64_t{bytes} + 512) / 1024));
  }
  return buf;
}

int ProgressStep(int64_t bytesDone, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(static_cast<double>(bytesDone) * kProgressSteps / static_cast<double>(total) + 0.5);
}

}  // namespace kestrel::ui
