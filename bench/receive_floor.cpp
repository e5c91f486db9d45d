// The least a ZMODEM receiver can do for a batch from sz: answer each of the sender's
// turns with a header made in advance, and store nothing. What this costs, beside what
// the real receiver costs in the same plumbing, is the part of the receiver's time and
// CPU that no change to the receiver can take away.
//
//   bench_receive --cli build/bench/bench_receive_floor --stores-nothing ...
//   bench/receiver_counts.sh --files K build/bench/bench_receive_floor
//
// It takes the receiver's arguments and ignores them, reads the line on standard input
// with plain blocking reads, and writes each answer with one write on standard output:
// ZRINIT at the start and after each ZEOF, ZRPOS 0 after each ZFILE's block, ZACK after
// ZSINIT's, ZFIN to ZFIN (then it waits a quarter second at most for the sender's "OO",
// which sz may flush off the line as it leaves, and ends). Its scan
// knows only what sz sends to a receiver that asks for no window: data subpackets that
// end in ZCRCG or ZCRCE; anything else ends the run with an error.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/crc.h"
#include "engine/zmodem.h"

namespace {

using namespace kestrel::zm;

// A hex header as a receiver sends it: type, four bytes, CRC-16, CR LF (and XON).
std::string hexHeader(FrameType type, const uint8_t (&data)[4]) {
  static const char* digits = "0123456789abcdef";
  uint8_t covered[5] = {uint8_t(type), data[0], data[1], data[2], data[3]};
  const uint16_t crc = kestrel::crc::Crc16(covered, sizeof covered);
  std::string h =
      "**\x18"
      "B";
  auto hex = [&](uint8_t b) {
    h += digits[b >> 4];
    h += digits[b & 15];
  };
  for (uint8_t b : covered) hex(b);
  hex(uint8_t(crc >> 8));
  hex(uint8_t(crc));
  h += "\r\x8a";
  if (type != ZFIN && type != ZACK) h += char(XON);
  return h;
}

void put(const std::string& h) {
  for (size_t done = 0; done < h.size();) {
    const ssize_t n = ::write(1, h.data() + done, h.size() - done);
    if (n <= 0) _exit(3);
    done += size_t(n);
  }
}

}  // namespace

int main() {
  const uint8_t none[4] = {0, 0, 0, 0};
  const uint8_t caps[4] = {0, 0, 0, CANFDX | CANOVIO | CANFC32};
  const std::string zrinit = hexHeader(ZRINIT, caps);
  const std::string zrpos = hexHeader(ZRPOS, none);
  const std::string zack = hexHeader(ZACK, none);
  const std::string zfin = hexHeader(ZFIN, none);
  put(zrinit);

  // The scan: after ZDLE, a header's format (A, B, C) or a subpacket's end (h..k); a
  // header's type follows its format (two hex digits, or one byte that may be escaped).
  enum class Scan { Plain, AfterZdle, BinaryType, EscapedType, HexHigh, HexLow, Finish };
  Scan scan = Scan::Plain;
  int type = -1, high = 0, owed = -1, zrqinits = 0, files = 0, oes = 0;
  auto hexValue = [](uint8_t c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  uint8_t buffer[65536];
  for (;;) {
    pollfd p{0, POLLIN, 0};
    if (scan == Scan::Finish && ::poll(&p, 1, 250) <= 0) return 0;
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return scan == Scan::Finish ? 0 : 1;
    for (ssize_t i = 0; i < n; ++i) {
      const uint8_t c = buffer[i];
      switch (scan) {
        case Scan::Finish:
          if (c == 'O' && ++oes == 2) {
            std::fprintf(stderr, "floor: %d files answered\n", files);
            return 0;
          }
          continue;
        case Scan::Plain:
          if (c == ZDLE) scan = Scan::AfterZdle;
          continue;
        case Scan::AfterZdle:
          scan = c == 'B' ? Scan::HexHigh : c == 'A' || c == 'C' ? Scan::BinaryType : Scan::Plain;
          if (c == ZCRCW) {  // the end of a ZFILE or ZSINIT block
            if (owed < 0) return 2;
            put(owed == int(ZRPOS) ? zrpos : zack);
            owed = -1;
          } else if (c == ZCRCQ) {
            return 2;  // a window, which this scan does not follow
          }
          continue;
        case Scan::HexHigh:
          high = hexValue(c);
          scan = Scan::HexLow;
          continue;
        case Scan::HexLow: type = high * 16 + hexValue(c); break;
        case Scan::BinaryType:
          if (c == ZDLE) {
            scan = Scan::EscapedType;
            continue;
          }
          type = c;
          break;
        case Scan::EscapedType: type = c ^ 0x40; break;
      }
      scan = Scan::Plain;
      switch (static_cast<FrameType>(type)) {
        case ZRQINIT:
          if (++zrqinits > 1) put(zrinit);  // the first crossed our ZRINIT
          break;
        case ZFILE: owed = int(ZRPOS); break;
        case ZSINIT: owed = int(ZACK); break;
        case ZDATA: break;
        case ZEOF:
          ++files;
          put(zrinit);
          break;
        case ZFIN:
          put(zfin);
          scan = Scan::Finish;
          break;
        default: return 2;
      }
    }
  }
}
