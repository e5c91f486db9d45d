#include "engine/session_context.h"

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

void SessionContext::CheckCancel() {
  bool pending = role == TransferRole::Receiving ? receiveCancel.load(std::memory_order_relaxed)
                                                 : sendCancel.load(std::memory_order_relaxed);
  if (pending) throw TransferCancelled{};
}

ProgressDisplay* SessionContext::display() const {
  return role == TransferRole::Receiving ? currentReceiveDialog.load() : currentSendDialog.load();
}

int SessionContext::ReportStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ReportStatusV(format, args);
  va_end(args);
  return n;
}

int SessionContext::ReportStatusV(const char* format, va_list args) {
  char buffer[1024];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  std::string text = n < 0 ? std::string() : std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
  // The status line holds 256 UTF-16 units with the terminator.
  cutToUtf16Units(text, 255);

  ProgressDisplay* d = display();
  if (text.empty()) {
    if (d) d->ShowBlank();
  } else if (text == "OK") {
    if (d) d->ShowOk();
  } else {
    // Consecutive messages alternate with a trailing " _" so that a repeated message
    // is still seen to change.
    if (statusToggle) {
      statusToggle = false;
    } else {
      statusToggle = true;
      cutToUtf16Units(text, 253);  // the marker always shows
      text += " _";
    }
    if (d) d->ShowMessage(text);
  }
  return static_cast<int>(text.size());
}

void SessionContext::ReportDiagnostic(const char* message) {
  // The message is passed as an argument, never as a format: a "%" in it is shown as is.
  if (verbosity > 0) ReportStatus("%s", message);
}

void SessionContext::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
  if (frontEnd) frontEnd->MessageBox(text, caption, icon);
}

}  // namespace kestrel
