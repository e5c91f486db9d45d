#include "platform/termios_mapping.h"

namespace kestrel {
namespace {

struct SpeedEntry {
  uint32_t rate;
  speed_t code;
};

// The speeds termios names; anything else goes through the driver's custom speeds.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool speedCode(uint32_t rate, speed_t& code) {
  for (const auto& e : kSpeeds)
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  return false;
}

uint32_t rtsControl(uint32_t flags) { return (flags & dcbflag::RtsControlMask) >> dcbflag::RtsControlShift; }

}  // namespace

uint32_t RateOfSpeedCode(speed_t code) {
  for (const auto& e : kSpeeds)
    if (e.code == code) return e.rate;
  return 0;
}

bool DcbToTermios(const Dcb& dcb, termios& out, bool& standardSpeed) {
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 || dcb.StopBits > 2) return false;
  termios t = out;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  speed_t code;
  standardSpeed = speedCode(dcb.BaudRate, code);
  if (standardSpeed) {
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
  }

  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;  // mark
    case 4: t.c_cflag |= PARENB | CMSPAR; break;           // space
    default: break;
  }
  if (dcb.StopBits != 0) t.c_cflag |= CSTOPB;
  if ((dcb.flags & dcbflag::OutxCtsFlow) || rtsControl(dcb.flags) == 2) t.c_cflag |= CRTSCTS;

  t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  if (dcb.flags & dcbflag::Parity) t.c_iflag |= INPCK;
  if (dcb.flags & dcbflag::OutX) t.c_iflag |= IXON;
  if (dcb.flags & dcbflag::InX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = dcb.XonChar;
  t.c_cc[VSTOP] = dcb.XoffChar;
  out = t;
  return true;
}

Dcb DcbFromTermios(const termios& t, const Dcb& shadow, uint32_t rate) {
  Dcb dcb = shadow;
  dcb.DCBlength = kDcbSize;
  dcb.BaudRate = rate;
  switch (t.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB)) dcb.Parity = 0;
  else if (t.c_cflag & CMSPAR) dcb.Parity = (t.c_cflag & PARODD) ? 3 : 4;
  else dcb.Parity = (t.c_cflag & PARODD) ? 1 : 2;
  // termios has one "two stop bits" flag; one and a half is what the block asked for.
  if (!(t.c_cflag & CSTOPB)) dcb.StopBits = 0;
  else dcb.StopBits = shadow.StopBits == 1 ? 1 : 2;

  auto setFlag = [&dcb](uint32_t bit, bool on) { dcb.flags = on ? (dcb.flags | bit) : (dcb.flags & ~bit); };
  setFlag(dcbflag::Parity, t.c_iflag & INPCK);
  setFlag(dcbflag::OutX, t.c_iflag & IXON);
  setFlag(dcbflag::InX, t.c_iflag & IXOFF);
  // Hardware flow control: keep the block's way of asking for it while the device agrees.
  bool blockWantsCts = (dcb.flags & dcbflag::OutxCtsFlow) || rtsControl(dcb.flags) == 2;
  bool deviceHasCts = (t.c_cflag & CRTSCTS) != 0;
  if (blockWantsCts != deviceHasCts) {
    setFlag(dcbflag::OutxCtsFlow, deviceHasCts);
    dcb.flags &= ~dcbflag::RtsControlMask;
    dcb.flags |= (deviceHasCts ? 2u : 1u) << dcbflag::RtsControlShift;
  }
  dcb.XonChar = t.c_cc[VSTART];
  dcb.XoffChar = t.c_cc[VSTOP];
  return dcb;
}

}  // namespace kestrel
