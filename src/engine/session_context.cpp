#include "engine/session_context.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kestrel {
namespace {

// Cuts a UTF-8 text so that it takes at most `units` UTF-16 units, at a character
// boundary. Invalid bytes count as one unit each.
void cutToUtf16Units(std::string& s, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    size_t need = len == 4 ? 2 : 1;
    if (used + need > units) break;
    used += need;
    i += len;
  }
  s.resize(i);
}

}  // namespace

int SessionContext::ReportStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ReportStatusV(TransferStatus::Kind::Message, format, args);
  va_end(args);
  return n;
}

int SessionContext::ReportStatus(TransferStatus::Kind kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ReportStatusV(kind, format, args);
  va_end(args);
  return n;
}

int SessionContext::ReportStatusAt(TransferStatus::Kind kind, int64_t position, const char* format,
                                   ...) {
  va_list args;
  va_start(args, format);
  int n = ReportStatusV(kind, format, args, position);
  va_end(args);
  return n;
}

void SessionContext::tellHeld() {
  // Moved aside first: an observer that reports back through this context finds none
  // held any more. Both vectors keep their room, so holding costs no allocation per file.
  if (!telling_.empty()) return;  // told from inside an observer: the outer call goes on
  telling_.swap(held_);
  for (const auto& event : telling_) {
    if (!observer_) break;
    if (const FileStart* start = std::get_if<FileStart>(&event)) observer_->fileStarted(*start);
    else observer_->fileFinished(std::get<FileReport>(event));
  }
  telling_.clear();
}

int SessionContext::ReportStatusV(TransferStatus::Kind kind, const char* format, va_list args,
                                  int64_t position) {
  if (!held_.empty()) tellHeld();
  // "OK" comes with every data subpacket: said without formatting anything.
  if (format[0] == 'O' && format[1] == 'K' && format[2] == 0) {
    if (observer_) observer_->status(TransferStatus{TransferStatus::Kind::DataFlowing, ""});
    return 2;
  }
  char buffer[1024];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  std::string text =
      n < 0 ? std::string() : std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
  // The status line holds 256 UTF-16 units with the terminator.
  cutToUtf16Units(text, 255);
  if (text.empty()) return 0;

  if (text == "OK") {
    if (observer_) observer_->status(TransferStatus{TransferStatus::Kind::DataFlowing, ""});
    return 2;
  }
  // Consecutive messages alternate with a trailing " _" so that a repeated message
  // is still seen to change.
  if (statusToggle_) {
    statusToggle_ = false;
  } else {
    statusToggle_ = true;
    cutToUtf16Units(text, 253);  // the marker always shows
    text += " _";
  }
  if (observer_) observer_->status(TransferStatus{kind, text, position});
  return static_cast<int>(text.size());
}

void SessionContext::ReportDiagnostic(const char* message, TransferStatus::Kind kind) {
  // The message is passed as an argument, never as a format: a "%" in it is shown as is.
  if (verbosity_ > 0) ReportStatus(kind, "%s", message);
}

}  // namespace kestrel
