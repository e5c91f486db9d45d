/*
 * Converts a Dcb to and from a fixed byte image, with each field at a fixed offset and multi-byte
 * fields stored little-endian whatever the host's byte order, so decode reverses encode field for
 * field.
 */
#include "platform/dcb.h"

namespace kestrel {
namespace {

// Low byte first: put16(p, 0x1234) stores 0x34, then 0x12.
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

// The array starts zeroed, so any byte past offset 27 stays zero.
std::array<uint8_t, kDcbSize> Dcb::encode() const {
  std::array<uint8_t, kDcbSize> b{};
  put32(&b[0], DCBlength);
  put32(&b[4], BaudRate);
  put32(&b[8], flags);
  put16(&b[12], wReserved);
  put16(&b[14], XonLim);
  put16(&b[16], XoffLim);
  b[18] = ByteSize;
  b[19] = Parity;
  b[20] = StopBits;
  b[21] = XonChar;
  b[22] = XoffChar;
  b[23] = ErrorChar;
  b[24] = EofChar;
  b[25] = EvtChar;
  put16(&b[26], wReserved1);
  return b;
}

// b must hold at least 28 bytes, since the last byte read is b[27].
Dcb Dcb::decode(const uint8_t* b) {
  Dcb d;
  d.DCBlength = get32(&b[0]);
  d.BaudRate = get32(&b[4]);
  d.flags = get32(&b[8]);
  d.wReserved = get16(&b[12]);
  d.XonLim = get16(&b[14]);
  d.XoffLim = get16(&b[16]);
  d.ByteSize = b[18];
  d.Parity = b[19];
  d.StopBits = b[20];
  d.XonChar = b[21];
  d.XoffChar = b[22];
  d.ErrorChar = b[23];
  d.EofChar = b[24];
  d.EvtChar = b[25];
  d.wReserved1 = get16(&b[26]);
  return d;
}

}  // namespace kestrel
