#include "platform/termios_port.h"
#include "platform/termios_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kestrel {
namespace {

// The partner end of a pseudo-terminal, opened as a terminal program would.
struct Partner {
  int fd = -1;
  explicit Partner(const std::string& path) { fd = ::open(path.c_str(), O_RDWR | O_NOCTTY); }
  ~Partner() {
    if (fd >= 0) ::close(fd);
  }
  termios attrs() const {
    termios t{};
    tcgetattr(fd, &t);
    return t;
  }
};

LineSettings base() {
  LineSettings s;
  s.speed = 9600;
  s.parityCheck = false;
  return s;
}

struct SettingCase {
  const char* what;
  void (*change)(LineSettings&);
  tcflag_t cflagMask, cflagExpected;
  tcflag_t iflagMask, iflagExpected;
  speed_t speed;
};

const SettingCase kSettingCases[] = {
    {"plain 9600 8N1", [](LineSettings&) {}, CSIZE | PARENB | CSTOPB | CRTSCTS, CS8,
     INPCK | IXON | IXOFF, 0, B9600},
    {"even parity, checked",
     [](LineSettings& s) {
       s.parity = Parity::Even;
       s.parityCheck = true;
     },
     CSIZE | PARENB | PARODD | CMSPAR, CS8 | PARENB, INPCK, INPCK, B9600},
    {"mark parity", [](LineSettings& s) { s.parity = Parity::Mark; },
     CSIZE | PARENB | PARODD | CMSPAR, CS8 | PARENB | PARODD | CMSPAR, 0, 0, B9600},
    {"space parity", [](LineSettings& s) { s.parity = Parity::Space; }, PARENB | PARODD | CMSPAR,
     PARENB | CMSPAR, 0, 0, B9600},
    {"odd parity, two stop bits, 115200",
     [](LineSettings& s) {
       s.parity = Parity::Odd;
       s.stopBits = StopBits::Two;
       s.speed = 115200;
     },
     PARENB | PARODD | CSTOPB, PARENB | PARODD | CSTOPB, INPCK, 0, B115200},
    {"one and a half stop bits map to two",
     [](LineSettings& s) { s.stopBits = StopBits::OneAndHalf; }, CSTOPB, CSTOPB, 0, 0, B9600},
    {"RTS/CTS", [](LineSettings& s) { s.handshake = Handshake::RtsCts; }, CRTSCTS, CRTSCTS,
     IXON | IXOFF, 0, B9600},
    {"XON/XOFF both ways",
     [](LineSettings& s) {
       s.handshake = Handshake::XonXoff;
       s.speed = 38400;
     },
     CRTSCTS, 0, IXON | IXOFF, IXON | IXOFF, B38400},
    {"input paced with XOFF only", [](LineSettings& s) { s.pauseInputWithXoff = true; }, CRTSCTS, 0,
     IXON | IXOFF, IXOFF, B9600},
};

void expectRaw(const termios& t) {
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
}

TEST(TermiosMapping, SettingsMapOntoTermiosAndBack) {
  for (const auto& c : kSettingCases) {
    SCOPED_TRACE(c.what);
    LineSettings s = base();
    c.change(s);
    termios t{};
    t.c_lflag = ECHO | ICANON | ISIG;  // a cooked terminal to start from
    t.c_oflag = OPOST;
    t.c_iflag = ICRNL | IXANY;
    t.c_cflag = CS7;
    bool standard = false;
    LineSettingsToTermios(s, t, standard);
    EXPECT_TRUE(standard);
    EXPECT_EQ(t.c_cflag & c.cflagMask, c.cflagExpected);
    EXPECT_EQ(t.c_iflag & c.iflagMask, c.iflagExpected);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    expectRaw(t);
    EXPECT_EQ(LineSettingsFromTermios(t, RateOfSpeedCode(cfgetospeed(&t)), s), s);
    EXPECT_TRUE(CompareLineSettings(s, s).ok());
  }
}

TEST(TermiosMapping, RateOutsideTheTableIsLeftToTheDriver) {
  LineSettings s = base();
  s.speed = 12345;
  termios t{};
  cfsetospeed(&t, B4800);
  bool standard = true;
  LineSettingsToTermios(s, t, standard);
  EXPECT_FALSE(standard);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));  // never B0: the driver is asked apart
}

TEST(TermiosMapping, WhatTheDeviceKeptIsNamed) {
  struct Case {
    const char* what;
    void (*kept)(LineSettings&);  // what the device holds instead of the asked settings
    LineField field;
    uint32_t asked, held;  // the refusal's values
  };
  const Case cases[] = {
      {"a 16550A keeps 9600 for 921600", [](LineSettings& s) { s.speed = 9600; }, LineField::Speed,
       921600, 9600},
      {"a pseudo-terminal clears parity", [](LineSettings& s) { s.parity = Parity::None; },
       LineField::Parity, uint32_t(Parity::Even), uint32_t(Parity::None)},
      {"stop bits", [](LineSettings& s) { s.stopBits = StopBits::One; }, LineField::StopBits,
       uint32_t(StopBits::Two), uint32_t(StopBits::One)},
      {"no hardware flow control", [](LineSettings& s) { s.handshake = Handshake::None; },
       LineField::Handshake, uint32_t(Handshake::RtsCts), uint32_t(Handshake::None)},
      {"other XON character", [](LineSettings& s) { s.xonChar = 0; }, LineField::XonXoffChars,
       0x1113, 0x0013},
  };
  LineSettings asked = base();
  asked.speed = 921600;
  asked.parity = Parity::Even;
  asked.stopBits = StopBits::Two;
  asked.handshake = Handshake::RtsCts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineSettings got = asked;
    c.kept(got);
    const LineApplyResult r = CompareLineSettings(asked, got);
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].field, c.field);
    EXPECT_EQ(r.refused[0].asked, c.asked);
    EXPECT_EQ(r.refused[0].kept, c.held);
  }
  // A driver rounding to what its clock divides into is no refusal; 2% off is.
  LineSettings rounded = asked;
  rounded.speed = 921600 + 9000;
  EXPECT_TRUE(CompareLineSettings(asked, rounded).ok());
  rounded.speed = 921600 + 20000;
  EXPECT_TRUE(CompareLineSettings(asked, rounded).refusedField(LineField::Speed));
}

TEST(TermiosPort, SettingsAreAppliedToThePseudoTerminalAndReadBack) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port) << "posix_openpt failed";
  Partner partner(path);
  ASSERT_GE(partner.fd, 0);
  // What a pseudo-terminal holds: speed, stop bits, flow control, input checks.
  LineSettings s = base();
  s.speed = 57600;
  s.stopBits = StopBits::Two;
  s.handshake = Handshake::RtsCts;
  s.pauseInputWithXoff = true;
  s.parityCheck = true;
  ASSERT_TRUE(port->setState(s).ok());
  termios t = partner.attrs();
  EXPECT_EQ(cfgetospeed(&t), B57600);
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(CSTOPB | CRTSCTS));
  EXPECT_EQ(t.c_iflag & (INPCK | IXOFF | IXON), tcflag_t(INPCK | IXOFF));
  expectRaw(t);
  LineSettings back;
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, s);

  s = base();
  ASSERT_TRUE(port->setState(s).ok());
  t = partner.attrs();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (INPCK | IXOFF | IXON), 0u);
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, s);

  // The same settings again change nothing; but when someone else has changed the line
  // meanwhile, they are put back.
  ASSERT_TRUE(port->setState(s).ok());
  t.c_cflag |= CSTOPB;
  t.c_iflag |= IXON;
  cfsetospeed(&t, B1200);
  ASSERT_EQ(tcsetattr(port->controlFd(), TCSANOW, &t), 0);
  ASSERT_TRUE(port->setState(s).ok());
  t = partner.attrs();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_iflag & IXON, 0u);
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, s);
}

TEST(TermiosPort, PseudoTerminalRefusesParityAndSaysSo) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  Partner partner(path);
  // Twice over: the second time nothing at all changes on the line, which the driver
  // answers with EINVAL instead of success.
  for (Parity p :
       {Parity::Odd, Parity::Even, Parity::Mark, Parity::Space, Parity::None, Parity::Even}) {
    SCOPED_TRACE(std::string(ParityName(p)));
    LineSettings s = base();
    s.parity = p;
    const LineApplyResult r = port->setState(s);
    // tcsetattr succeeded, but the read-back shows the pseudo-terminal kept no parity.
    if (p != Parity::None && (partner.attrs().c_cflag & PARENB) == 0) {
      const LineRefusal* refusal = r.find(LineField::Parity);
      ASSERT_NE(refusal, nullptr);
      EXPECT_EQ(refusal->asked, uint32_t(p));
      EXPECT_EQ(refusal->kept, uint32_t(Parity::None));
      LineSettings back;
      ASSERT_TRUE(port->getState(back));
      EXPECT_EQ(back.parity, Parity::None);  // what the device holds, not what was asked
    } else {
      EXPECT_TRUE(r.ok());
    }
    EXPECT_FALSE(r.refusedField(LineField::Speed));
    EXPECT_FALSE(r.refusedField(LineField::Device));
  }
}

TEST(TermiosPort, XonXoffCharactersAndModemLinesRoundTrip) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  LineSettings s = base();
  s.handshake = Handshake::XonXoff;
  s.xonChar = 0x01;
  s.xoffChar = 0x02;
  s.dtr = false;  // a pseudo-terminal has no modem lines: kept as asked, no refusal
  ASSERT_TRUE(port->setState(s).ok());
  Partner partner(path);
  termios t = partner.attrs();
  EXPECT_EQ(t.c_cc[VSTART], 0x01);
  EXPECT_EQ(t.c_cc[VSTOP], 0x02);
  LineSettings back;
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, s);
}

TEST(TermiosPort, RatesOutsideTheTableAreSetWhereTheDriverTakesThem) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  LineSettings back;
  // A pseudo-terminal takes any rate through the driver's custom speeds.
  for (uint32_t rate : {128000u, 12345u, 250000u, 19200u}) {
    SCOPED_TRACE(rate);
    LineSettings s = base();
    s.speed = rate;
    EXPECT_TRUE(port->setState(s).ok());
    ASSERT_TRUE(port->getState(back));
    EXPECT_EQ(back.speed, rate);
  }
}

TEST(TermiosPort, BytesCrossThePseudoTerminalBothWaysUnchanged) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  Partner partner(path);
  ASSERT_GE(partner.fd, 0);
  // Every byte value, including the ones a cooked terminal would act on.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  ASSERT_EQ(port->write(all.data(), 256), 256);
  std::vector<uint8_t> got;
  while (got.size() < 256) {
    uint8_t buf[300];
    ssize_t n = ::read(partner.fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, all);

  ASSERT_EQ(::write(partner.fd, all.data(), 256), 256);
  got.clear();
  while (got.size() < 256) {
    uint8_t buf[300];
    int n = port->read(buf, int(sizeof buf), 2000);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, all);
  // Nothing more: a short wait gives nothing.
  uint8_t b;
  EXPECT_EQ(port->read(&b, 1, 10), 0);
}

TEST(TermiosPort, PartnerMayOpenAndCloseTheLineRepeatedly) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  uint8_t out = 'A';
  // Written before anyone opened the partner end: kept for the partner.
  ASSERT_EQ(port->write(&out, 1), 1);
  for (int round = 0; round < 3; ++round) {
    Partner partner(path);
    ASSERT_GE(partner.fd, 0) << "round " << round;
    if (round == 0) {
      uint8_t in = 0;
      ASSERT_EQ(::read(partner.fd, &in, 1), 1);
      EXPECT_EQ(in, 'A');
    }
    uint8_t z = uint8_t('0' + round);
    ASSERT_EQ(::write(partner.fd, &z, 1), 1);
    uint8_t in = 0;
    ASSERT_EQ(port->read(&in, 1, 2000), 1);
    EXPECT_EQ(in, z);
  }
  // With the partner gone a read simply finds nothing, and the close of a partner that
  // had spoken counts as a hang-up; the device is not lost.
  uint8_t in;
  EXPECT_EQ(port->read(&in, 1, 10), 0);
  EXPECT_EQ(port->hangups(), 1u);
  EXPECT_FALSE(port->lost());
  // The line waits for the next partner again: what is written meanwhile reaches it.
  out = 'B';
  ASSERT_EQ(port->write(&out, 1), 1);
  Partner next(path);
  ASSERT_GE(next.fd, 0);
  uint8_t got = 0;
  ASSERT_EQ(::read(next.fd, &got, 1), 1);
  EXPECT_EQ(got, 'B');
}

// A partner that has spoken and then closes its end is seen by the next read at once,
// not after a wait; one that opens and closes without a word counts for nothing.
TEST(TermiosPort, PartnerClosingAfterSpeakingIsAHangUp) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  uint8_t in;
  { Partner mute(path); }
  EXPECT_EQ(port->read(&in, 1, 10), 0);
  EXPECT_EQ(port->hangups(), 0u);
  {
    Partner partner(path);
    ASSERT_GE(partner.fd, 0);
    uint8_t z = 'z';
    ASSERT_EQ(::write(partner.fd, &z, 1), 1);
    ASSERT_EQ(port->read(&in, 1, 2000), 1);
  }
  EXPECT_EQ(port->read(&in, 1, 10), 0);
  EXPECT_EQ(port->hangups(), 1u);
}

TEST(TermiosPort, OpenOfMissingDeviceFails) {
  errno = 0;
  EXPECT_EQ(TermiosPort::open("/nonexistent/kestrel-tty"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(TermiosPort, OpenedByPathLikeARealDevice) {
  std::string path;
  auto master = TermiosPort::openPty(path);
  ASSERT_TRUE(master);
  auto port = TermiosPort::open(path);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->deviceName(), path);
  uint8_t msg[] = {'h', 'i'};
  ASSERT_EQ(port->write(msg, 2), 2);
  uint8_t in[2];
  int n = master->read(in, 2, 2000);
  if (n == 1) n += master->read(in + 1, 1, 2000);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(in[0], 'h');
  EXPECT_EQ(in[1], 'i');
}

TEST(TermiosPort, AdoptedPipesCarryBytesAndKeepTheSettings) {
  int toPort[2], fromPort[2];
  ASSERT_EQ(pipe(toPort), 0);
  ASSERT_EQ(pipe(fromPort), 0);
  auto port = TermiosPort::adopt(toPort[0], fromPort[1], "-", true);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->controlFd(), -1);
  LineSettings s = base();
  s.speed = 57600;
  s.parity = Parity::Even;
  ASSERT_TRUE(port->setState(s).ok());
  LineSettings back;
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, s);

  uint8_t msg[] = {0x18, 0x00, 0xFF};
  ASSERT_EQ(::write(toPort[1], msg, 3), 3);
  uint8_t in[3];
  ASSERT_EQ(port->read(in, 3, 2000), 3);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 3), std::vector<uint8_t>(msg, msg + 3));
  ASSERT_EQ(port->write(msg, 3), 3);
  ASSERT_EQ(::read(fromPort[0], in, 3), 3);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 3), std::vector<uint8_t>(msg, msg + 3));
  // The input ends: reads find nothing, and do not fail.
  ::close(toPort[1]);
  EXPECT_EQ(port->read(in, 3, 10), 0);
  ::close(fromPort[0]);
}

TEST(TermiosPort, AdoptedTerminalIsRestoredWhenReleased) {
  // Settings and the descriptor's blocking mode both come back as they were found.
  std::string path;
  auto master = TermiosPort::openPty(path);
  ASSERT_TRUE(master);
  Partner partner(path);
  // The partner end in a cooked state, as a shell would leave it.
  termios cooked = partner.attrs();
  cooked.c_lflag |= ECHO | ICANON | ISIG;
  cooked.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(partner.fd, TCSANOW, &cooked), 0);
  {
    ASSERT_EQ(fcntl(partner.fd, F_GETFL) & O_NONBLOCK, 0);
    auto port = TermiosPort::adopt(partner.fd, partner.fd, "-", false);
    ASSERT_TRUE(port);
    EXPECT_EQ(partner.attrs().c_lflag & (ECHO | ICANON | ISIG), 0u);
    // Ours, it never blocks: a read of a quiet line returns after its timeout.
    EXPECT_NE(fcntl(partner.fd, F_GETFL) & O_NONBLOCK, 0);
    uint8_t b[4];
    EXPECT_EQ(port->readAvailable(b, 4), 0);
    const uint8_t hello[] = {'h', 'i'};
    EXPECT_EQ(port->write(hello, 2), 2);
    uint8_t got[2] = {};
    EXPECT_EQ(master->read(got, 2, 1000), 2);
    EXPECT_EQ(got[0], 'h');
  }
  EXPECT_EQ(fcntl(partner.fd, F_GETFL) & O_NONBLOCK, 0);
  termios after = partner.attrs();
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), tcflag_t(ECHO | ICANON | ISIG));
  EXPECT_NE(after.c_oflag & OPOST, 0u);
  // Not owned: still open.
  EXPECT_NE(fcntl(partner.fd, F_GETFD), -1);
}

}  // namespace
}  // namespace kestrel
