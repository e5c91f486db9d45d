// ZMODEM constants and the engine's result codes (the published protocol values).
#pragma once

#include <cstdint>

namespace kestrel::zm {

constexpr uint8_t ZPAD = 0x2A, ZDLE = 0x18, ZBIN = 0x41, ZHEX = 0x42, ZBIN32 = 0x43;
constexpr uint8_t ZCRCE = 0x68, ZCRCG = 0x69, ZCRCQ = 0x6A, ZCRCW = 0x6B;
constexpr uint8_t ZRUB0 = 0x6C, ZRUB1 = 0x6D;
constexpr uint8_t XON = 0x11, XOFF = 0x13, CAN = 0x18;

// Frame types.
enum FrameType : int {
  ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7,
  ZFIN = 8, ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZFERR = 12, ZCRC = 13, ZCHALLENGE = 14,
  ZCOMPL = 15, ZCAN = 16, ZFREECNT = 17, ZCOMMAND = 18,
};

// Result codes of the reading operations (besides a byte 0..255 or a frame type 0..18).
constexpr int ResultError = -1;
constexpr int ResultTimeout = -2;
constexpr int ResultCarrierLost = -3;
constexpr int ResultGotCancel = 0x118;
constexpr int ResultGotCrcE = 0x100 | ZCRCE;  // 0x168
constexpr int ResultGotCrcG = 0x100 | ZCRCG;
constexpr int ResultGotCrcQ = 0x100 | ZCRCQ;
constexpr int ResultGotCrcW = 0x100 | ZCRCW;  // 0x16B

// Header byte positions: ZP0..ZP3 for a position, ZF3..ZF0 for flags.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3;

// ZRINIT capability flags (ZF0), ZSINIT flag, ZFILE conversion and management values.
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANFC32 = 0x20, ESCCTL = 0x40;
constexpr uint8_t TESCCTL = 0x40;
constexpr uint8_t ZCBIN = 1, ZCNL = 2, ZCRESUM = 3;
constexpr uint8_t ZMNEWL = 1, ZMCRC = 2, ZMAPND = 3, ZMCLOB = 4;
constexpr uint8_t ZCACK1 = 1;

}  // namespace kestrel::zm
