/*
 * Converts the device control block between its 28-byte little-endian stored form and the Dcb
 * struct, and between Dcb and LineSettings. Reading a stored block is decode followed by
 * LineSettingsFromDcb with the current settings as base.
 */
#include "settings/device_control_block.h"

namespace kestrel {
namespace {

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

// b must point at 28 readable bytes; no length is checked here.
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

LineSettings LineSettingsFromDcb(const Dcb& dcb, const LineSettings& base,
                                 std::vector<std::string>& problems) {
  LineSettings s = base;
  // Each invalid field is reported as name=value and keeps base's value, so one bad byte does not
  // discard the rest of the block.
  if (dcb.BaudRate != 0) s.speed = dcb.BaudRate;
  else problems.push_back("BaudRate=0");
  if (dcb.Parity <= 4) s.parity = static_cast<Parity>(dcb.Parity);
  else problems.push_back("Parity=" + std::to_string(dcb.Parity));
  if (dcb.StopBits <= 2) s.stopBits = static_cast<StopBits>(dcb.StopBits);
  else problems.push_back("StopBits=" + std::to_string(dcb.StopBits));
  s.parityCheck = (dcb.flags & dcbflag::Parity) != 0;
  s.xonChar = dcb.XonChar;
  s.xoffChar = dcb.XoffChar;
  // DTR and RTS control "disable" drop the line; enable, handshake and toggle raise it.
  s.dtr = (dcb.flags & dcbflag::DtrControlMask) != 0;
  s.rts = (dcb.flags & dcbflag::RtsControlMask) != 0;
  return s;
}

Dcb DcbFromLineSettings(const LineSettings& s) {
  Dcb d;
  d.BaudRate = s.speed;
  // Binary is always set; DTR control becomes 1 (enable) or 0, and RTS control becomes 2
  // (handshake) under RTS/CTS whatever s.rts says.
  d.flags = dcbflag::Binary | (s.parityCheck ? dcbflag::Parity : 0);
  d.flags |= uint32_t(s.dtr ? 1 : 0) << dcbflag::DtrControlShift;
  uint32_t rtsControl = s.rts ? 1 : 0;
  if (s.handshake == Handshake::RtsCts) {
    d.flags |= dcbflag::OutxCtsFlow;
    rtsControl = 2;
  }
  if (s.handshake == Handshake::XonXoff) d.flags |= dcbflag::OutX | dcbflag::InX;
  // Example: RTS/CTS with dtr on and no parity check gives 1 | 1<<4 | 1<<2 | 2<<12 = 0x2015.
  d.flags |= rtsControl << dcbflag::RtsControlShift;
  // ByteSize, the XON/XOFF limits and the remaining characters keep the Dcb defaults, for example
  // 8 data bits.
  d.Parity = uint8_t(s.parity);
  d.StopBits = uint8_t(s.stopBits);
  d.XonChar = s.xonChar;
  d.XoffChar = s.xoffChar;
  return d;
}

}  // namespace kestrel
