/*
 * Translates between the engine's LineSettings and termios, and lists which settings a device
 * refused. LineSettingsToTermios builds the termios to apply, LineSettingsFromTermios rebuilds
 * settings from what the device reports, and CompareLineSettings lists every field that differs
 * from what was asked. The one kSpeeds table serves both directions: speedCode looks up a rate,
 * RateOfSpeedCode looks up a code.
 */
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

// Exact match only: a rate such as 128000 is not in the table, returns false and leaves code
// untouched, so the caller has to set it as a custom speed.
bool speedCode(uint32_t rate, speed_t& code) {
  for (const auto& e : kSpeeds)
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  return false;
}

// Counts got as taken within 1% of asked. For example, asked 115200 and got 115000 gives a diff of
// 200; 200 * 100 = 20000 <= 115200, so it is taken. The 64-bit diff keeps diff * 100 from
// overflowing at rates in the millions.
bool speedTaken(uint32_t asked, uint32_t got) {
  const uint64_t diff = asked > got ? asked - got : got - asked;
  return diff * 100 <= asked;
}

}  // namespace

uint32_t RateOfSpeedCode(speed_t code) {
  for (const auto& e : kSpeeds)
    if (e.code == code) return e.rate;
  return 0;
}

// When the rate is not standard, t keeps whatever speed it already held, so the caller must start
// from the device's current termios.
void LineSettingsToTermios(const LineSettings& s, termios& t, bool& standardSpeed) {
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  speed_t code;
  standardSpeed = speedCode(s.speed, code);
  if (standardSpeed) {
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
  }

  // Clears the old bits first so that earlier parity, stop-bit or flow settings in t cannot leak
  // through; the data bits are always 8.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8;
  switch (s.parity) {
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    case Parity::None: break;
  }
  // Both 1.5 and 2 stop bits become CSTOPB; LineSettingsFromTermios later uses asked to tell them
  // apart.
  if (s.stopBits != StopBits::One) t.c_cflag |= CSTOPB;
  if (s.handshake == Handshake::RtsCts) t.c_cflag |= CRTSCTS;

  t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  if (s.parityCheck) t.c_iflag |= INPCK;
  if (s.handshake == Handshake::XonXoff) t.c_iflag |= IXON | IXOFF;
  // Without XON/XOFF handshake this sets IXOFF alone, which paces input only.
  if (s.pauseInputWithXoff) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = s.xonChar;
  t.c_cc[VSTOP] = s.xoffChar;
}

LineSettings LineSettingsFromTermios(const termios& t, uint32_t rate, const LineSettings& asked) {
  // Starting from asked carries over the fields termios has no flag for, such as dtr and rts.
  LineSettings s = asked;
  s.speed = rate;
  if (!(t.c_cflag & PARENB)) s.parity = Parity::None;
  else if (t.c_cflag & CMSPAR) s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
  else s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  if (!(t.c_cflag & CSTOPB)) s.stopBits = StopBits::One;
  else s.stopBits = asked.stopBits == StopBits::OneAndHalf ? StopBits::OneAndHalf : StopBits::Two;

  const bool ixon = t.c_iflag & IXON, ixoff = t.c_iflag & IXOFF;
  if (t.c_cflag & CRTSCTS) s.handshake = Handshake::RtsCts;
  else if (ixon && ixoff) s.handshake = Handshake::XonXoff;
  else s.handshake = Handshake::None;
  // With XON/XOFF both ways, IXOFF cannot tell whether pacing was asked for besides.
  s.pauseInputWithXoff = s.handshake == Handshake::XonXoff ? asked.pauseInputWithXoff : ixoff;
  s.parityCheck = (t.c_iflag & INPCK) != 0;
  s.xonChar = t.c_cc[VSTART];
  s.xoffChar = t.c_cc[VSTOP];
  return s;
}

// Adds at most one refusal per field. A mismatch in pauseInputWithXoff is reported as a Handshake
// refusal, carrying the handshake values.
LineApplyResult CompareLineSettings(const LineSettings& asked, const LineSettings& got) {
  LineApplyResult r;
  auto refused = [&r](LineField field, uint32_t wanted, uint32_t kept) {
    LineRefusal refusal;
    refusal.field = field;
    refusal.asked = wanted;
    refusal.kept = kept;
    r.refused.push_back(std::move(refusal));
  };
  if (!speedTaken(asked.speed, got.speed)) refused(LineField::Speed, asked.speed, got.speed);
  if (asked.parity != got.parity)
    refused(LineField::Parity, uint32_t(asked.parity), uint32_t(got.parity));
  if (asked.stopBits != got.stopBits)
    refused(LineField::StopBits, uint32_t(asked.stopBits), uint32_t(got.stopBits));
  if (asked.handshake != got.handshake || asked.pauseInputWithXoff != got.pauseInputWithXoff)
    refused(LineField::Handshake, uint32_t(asked.handshake), uint32_t(got.handshake));
  // Both characters are packed into one value: xon 0x11 and xoff 0x13 give 0x1113.
  if (asked.xonChar != got.xonChar || asked.xoffChar != got.xoffChar)
    refused(LineField::XonXoffChars, asked.xonChar * 256u + asked.xoffChar,
            got.xonChar * 256u + got.xoffChar);
  return r;
}

}  // namespace kestrel
