// LineWatch: the idle modem-command answerer.
//
// Between transfers a terminal program on the other end may believe it talks to a
// modem: it sends "AT...", "ATD..." or "+++" lines and waits for OK or CONNECT. Every
// tick (300 ms, driven by the main window's timer) the watch looks ahead in the receive
// ring without consuming, runs each byte through a small recogniser and answers:
//   A T ... CR         -> "OK\r\n"
//   A T D ... CR       -> "CONNECT\r\n"
//   + + + (line start) -> "OK\r\n"
// Only an answered command is committed (the read position moves past it); every other
// byte stays in the ring, so a transfer started later still reads it in full (for
// instance a ZMODEM sender's first header that arrived before the user chose Receive).
// Five CAN bytes in a row drop everything looked at so far.
//
// It also notices a ZMODEM sender starting on the other side: the first bytes of its
// ZRQINIT hex header (ZPAD ZPAD ZDLE 'B' '0' '0'). Tick then stops looking and leaves
// the header in the ring; takeSenderStart() says so once, and the front end decides
// whether to start a receive.
//
// Owned by the main window. Runs on the user-interface thread only, and never while a
// transfer runs (lineBusy is checked on every tick).
#pragma once

#include <cstdint>

namespace kestrel {

class LineChannel;
class SessionContext;

class LineWatch {
 public:
  static constexpr int kMaxBytesPerTick = 30;
  static constexpr int kCancelRunLimit = 5;

  // Recogniser states.
  static constexpr int kInsideLine = 0;
  static constexpr int kLineStart = 1;
  static constexpr int kSeenA = 2;
  static constexpr int kSeenAT = 3;
  static constexpr int kSeenATD = 7;
  static constexpr int kSeenPlus = 10;
  static constexpr int kSeenPlusPlus = 11;

  // The start of a ZRQINIT hex header.
  static constexpr char kSenderStart[] =
      "**\x18"
      "B00";
  static constexpr int kSenderStartLength = 6;

  LineWatch(LineChannel& line, const SessionContext& session) : line_(line), session_(session) {}

  // One timer tick: examines at most kMaxBytesPerTick waiting bytes.
  void Tick();
  // True once after a tick that saw a ZMODEM sender start.
  bool takeSenderStart() {
    bool seen = senderStart_;
    senderStart_ = false;
    return seen;
  }

  // After a transfer: the partner's terminal is at the start of a line again, whatever
  // the watch last saw (a sender's header leaves it inside one, and the first "AT" after
  // the transfer would go unanswered).
  void Restart() {
    watchState_ = kLineStart;
    cancelRun_ = 0;
    senderMatch_ = 0;
    senderStart_ = false;
  }

  int watchState() const { return watchState_; }
  // Modem commands answered so far.
  int replies() const { return replies_; }
  int cancelRun() const { return cancelRun_; }

 private:
  // One byte (already upper-cased) through the state table.
  void Step(uint8_t b);
  void Reply(const char* text);
  // One byte (as received) through the sender-start matcher; true when it completes it.
  bool matchSenderStart(uint8_t b);

  LineChannel& line_;
  const SessionContext& session_;
  int watchState_ = kLineStart;
  int cancelRun_ = 0;
  int senderMatch_ = 0;  // bytes of kSenderStart matched so far
  bool senderStart_ = false;
  int replies_ = 0;
};

}  // namespace kestrel
