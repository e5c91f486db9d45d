#include "engine/line_watch.h"

#include "engine/line_channel.h"
#include "engine/session_context.h"

namespace kestrel {
namespace {
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
}  // namespace

void LineWatch::Tick() {
  if (session_.lineBusy()) return;
  for (int i = 0; i < kMaxBytesPerTick; ++i) {
    const LineByte c = line_.PeekByte(std::chrono::milliseconds(1));
    if (!c) break;
    uint8_t b = *c;
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');

    // A run of CANs is a partner abandoning a transfer: whatever it sent before is
    // of no use to anyone.
    if (b == kCan) {
      if (++cancelRun_ == kCancelRunLimit) {
        line_.CommitPeek();
        watchState_ = kLineStart;
        cancelRun_ = 0;
      }
    } else {
      cancelRun_ = 0;
    }
    Step(b);
    if (matchSenderStart(*c)) {
      senderStart_ = true;
      break;
    }
  }
}

bool LineWatch::matchSenderStart(uint8_t b) {
  if (b == static_cast<uint8_t>(kSenderStart[senderMatch_])) {
    if (++senderMatch_ < kSenderStartLength) return false;
    senderMatch_ = 0;
    return true;
  }
  // "***" still ends in a possible start: a ZPAD keeps one matched ZPAD.
  senderMatch_ = b == '*' ? (senderMatch_ == 2 ? 2 : 1) : 0;
  return false;
}

void LineWatch::Step(uint8_t b) {
  switch (watchState_) {
    case kInsideLine:
      if (b == kCr) watchState_ = kLineStart;
      break;
    case kLineStart:
      if (b == 'A') watchState_ = kSeenA;
      else if (b == '+') watchState_ = kSeenPlus;
      else if (b == kCr || b == kLf) watchState_ = kLineStart;
      else watchState_ = kInsideLine;
      break;
    case kSeenA:
      // Anything between A and T is passed over, as a modem's parser would.
      if (b == 'T') watchState_ = kSeenAT;
      break;
    case kSeenAT:
      if (b == 'D') {
        watchState_ = kSeenATD;
      } else if (b == kCr) {
        Reply("OK\r\n");
        watchState_ = kLineStart;
      }
      break;
    case kSeenATD:
      if (b == kCr) {
        Reply("CONNECT\r\n");
        watchState_ = kLineStart;
      }
      break;
    case kSeenPlus:
      if (b == '+') watchState_ = kSeenPlusPlus;
      else if (b == kCr) watchState_ = kLineStart;
      else watchState_ = kInsideLine;
      break;
    case kSeenPlusPlus:
      if (b == '+') {
        Reply("OK\r\n");
        watchState_ = kLineStart;
      } else if (b == kCr) {
        watchState_ = kLineStart;
      } else {
        watchState_ = kInsideLine;
      }
      break;
    default: watchState_ = kLineStart; break;
  }
}

void LineWatch::Reply(const char* text) {
  for (const char* p = text; *p; ++p) line_.WriteByteNow(static_cast<uint8_t>(*p));
  // The answered command is consumed; a later transfer never sees it.
  line_.CommitPeek();
  ++replies_;
}

}  // namespace kestrel
