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

Dcb baseBlock() {
  Dcb d;
  d.BaudRate = 9600;
  d.ByteSize = 8;
  d.flags = dcbflag::Binary;
  return d;
}

struct SettingCase {
  const char* what;
  void (*change)(Dcb&);
  tcflag_t cflagMask, cflagExpected;
  tcflag_t iflagMask, iflagExpected;
  speed_t speed;
};

const SettingCase kSettingCases[] = {
    {"plain 9600 8N1", [](Dcb&) {}, CSIZE | PARENB | CSTOPB | CRTSCTS, CS8, INPCK | IXON | IXOFF, 0, B9600},
    {"7 data bits, even parity, checked",
     [](Dcb& d) { d.ByteSize = 7; d.Parity = 2; d.flags |= dcbflag::Parity; },
     CSIZE | PARENB | PARODD | CMSPAR, CS7 | PARENB, INPCK, INPCK, B9600},
    {"5 data bits, mark parity", [](Dcb& d) { d.ByteSize = 5; d.Parity = 3; },
     CSIZE | PARENB | PARODD | CMSPAR, CS5 | PARENB | PARODD | CMSPAR, 0, 0, B9600},
    {"space parity", [](Dcb& d) { d.Parity = 4; }, PARENB | PARODD | CMSPAR, PARENB | CMSPAR, 0, 0, B9600},
    {"odd parity, two stop bits, 115200",
     [](Dcb& d) { d.Parity = 1; d.StopBits = 2; d.BaudRate = 115200; },
     PARENB | PARODD | CSTOPB, PARENB | PARODD | CSTOPB, INPCK, 0, B115200},
    {"one and a half stop bits map to two", [](Dcb& d) { d.StopBits = 1; }, CSTOPB, CSTOPB, 0, 0, B9600},
    {"CTS output flow control", [](Dcb& d) { d.flags |= dcbflag::OutxCtsFlow; }, CRTSCTS, CRTSCTS, 0, 0, B9600},
    {"RTS handshake alone also means hardware flow control",
     [](Dcb& d) { d.flags |= 2u << dcbflag::RtsControlShift; }, CRTSCTS, CRTSCTS, 0, 0, B9600},
    {"RTS enabled is no flow control", [](Dcb& d) { d.flags |= 1u << dcbflag::RtsControlShift; },
     CRTSCTS, 0, 0, 0, B9600},
    {"XON/XOFF both ways", [](Dcb& d) { d.flags |= dcbflag::OutX | dcbflag::InX; d.BaudRate = 38400; },
     CRTSCTS, 0, IXON | IXOFF, IXON | IXOFF, B38400},
};

void expectRaw(const termios& t) {
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
}

TEST(TermiosMapping, BlockFieldsMapOntoTermiosAndBack) {
  for (const auto& c : kSettingCases) {
    SCOPED_TRACE(c.what);
    Dcb d = baseBlock();
    c.change(d);
    termios t{};
    t.c_lflag = ECHO | ICANON | ISIG;  // a cooked terminal to start from
    t.c_oflag = OPOST;
    t.c_iflag = ICRNL | IXANY;
    bool standard = false;
    ASSERT_TRUE(DcbToTermios(d, t, standard));
    EXPECT_TRUE(standard);
    EXPECT_EQ(t.c_cflag & c.cflagMask, c.cflagExpected);
    EXPECT_EQ(t.c_iflag & c.iflagMask, c.iflagExpected);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    expectRaw(t);
    EXPECT_EQ(DcbFromTermios(t, d, RateOfSpeedCode(cfgetospeed(&t))), d);
  }
}

TEST(TermiosMapping, DeviceStateWinsOverTheShadowForTermiosFields) {
  // The shadow asked for RTS/CTS and parity checking; the device holds neither.
  Dcb shadow = baseBlock();
  shadow.flags |= dcbflag::OutxCtsFlow | (2u << dcbflag::RtsControlShift) | dcbflag::Parity;
  shadow.Parity = 2;
  shadow.ByteSize = 7;
  shadow.XonLim = 99;
  termios t{};
  t.c_cflag = CS8;
  Dcb got = DcbFromTermios(t, shadow, 4800);
  EXPECT_EQ(got.BaudRate, 4800u);
  EXPECT_EQ(got.ByteSize, 8);
  EXPECT_EQ(got.Parity, 0);
  EXPECT_EQ(got.flags & (dcbflag::OutxCtsFlow | dcbflag::Parity), 0u);
  EXPECT_EQ((got.flags & dcbflag::RtsControlMask) >> dcbflag::RtsControlShift, 1u);
  EXPECT_EQ(got.XonLim, 99);
}

TEST(TermiosMapping, RefusesWhatTermiosCannotExpress) {
  for (auto change : {+[](Dcb& d) { d.ByteSize = 9; }, +[](Dcb& d) { d.ByteSize = 4; },
                      +[](Dcb& d) { d.Parity = 5; }, +[](Dcb& d) { d.StopBits = 3; }}) {
    Dcb bad = baseBlock();
    change(bad);
    termios t{};
    t.c_cflag = CS7;
    bool standard;
    EXPECT_FALSE(DcbToTermios(bad, t, standard));
    EXPECT_EQ(t.c_cflag, tcflag_t(CS7));
  }
}

TEST(TermiosPort, BlockIsAppliedToThePseudoTerminal) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port) << "posix_openpt failed";
  Partner partner(path);
  ASSERT_GE(partner.fd, 0);
  // What a pseudo-terminal holds: speed, stop bits, flow control, input checks (it
  // forces 8 data bits and no parity).
  Dcb d = baseBlock();
  d.BaudRate = 57600;
  d.StopBits = 2;
  d.flags |= dcbflag::OutxCtsFlow | dcbflag::InX | dcbflag::Parity;
  ASSERT_TRUE(port->setState(d));
  termios t = partner.attrs();
  EXPECT_EQ(cfgetospeed(&t), B57600);
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(CSTOPB | CRTSCTS));
  EXPECT_EQ(t.c_iflag & (INPCK | IXOFF | IXON), tcflag_t(INPCK | IXOFF));
  expectRaw(t);
  Dcb back;
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, d);

  d = baseBlock();
  ASSERT_TRUE(port->setState(d));
  t = partner.attrs();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (INPCK | IXOFF | IXON), 0u);
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, d);

  // The same block again changes nothing; but when someone else has changed the line
  // meanwhile, it is put back.
  ASSERT_TRUE(port->setState(d));
  t.c_cflag |= CSTOPB;
  t.c_iflag |= IXON;
  cfsetospeed(&t, B1200);
  ASSERT_EQ(tcsetattr(port->controlFd(), TCSANOW, &t), 0);
  ASSERT_TRUE(port->setState(d));
  t = partner.attrs();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_iflag & IXON, 0u);
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, d);
}

TEST(TermiosPort, XonXoffCharactersAndShadowFieldsRoundTrip) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  Dcb d = baseBlock();
  d.flags |= dcbflag::OutX | dcbflag::TxContinueOnXoff | (1u << 15);
  d.XonChar = 0x01;
  d.XoffChar = 0x02;
  d.XonLim = 1234;
  d.XoffLim = 77;
  d.EvtChar = 0x18;
  d.ErrorChar = 0x3F;
  d.EofChar = 0x1A;
  d.wReserved = 0xBEEF;
  d.wReserved1 = 0xCAFE;
  ASSERT_TRUE(port->setState(d));
  Partner partner(path);
  termios t = partner.attrs();
  EXPECT_EQ(t.c_cc[VSTART], 0x01);
  EXPECT_EQ(t.c_cc[VSTOP], 0x02);
  Dcb back;
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, d);
}

TEST(TermiosPort, RateOutsideTheTableIsSetWhereTheDriverTakesIt) {
  std::string path;
  auto port = TermiosPort::openPty(path);
  ASSERT_TRUE(port);
  Dcb d = baseBlock();
  d.BaudRate = 128000;
  ASSERT_TRUE(port->setState(d));
  Dcb back;
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back.BaudRate, 128000u);
  // And back to a table rate.
  d.BaudRate = 19200;
  ASSERT_TRUE(port->setState(d));
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back.BaudRate, 19200u);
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
  // With the partner gone a read simply finds nothing.
  uint8_t in;
  EXPECT_EQ(port->read(&in, 1, 10), 0);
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

TEST(TermiosPort, AdoptedPipesCarryBytesAndKeepTheBlock) {
  int toPort[2], fromPort[2];
  ASSERT_EQ(pipe(toPort), 0);
  ASSERT_EQ(pipe(fromPort), 0);
  auto port = TermiosPort::adopt(toPort[0], fromPort[1], "-", true);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->controlFd(), -1);
  Dcb d = baseBlock();
  d.BaudRate = 57600;
  d.Parity = 2;
  ASSERT_TRUE(port->setState(d));
  Dcb back;
  ASSERT_TRUE(port->getState(back));
  EXPECT_EQ(back, d);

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
    auto port = TermiosPort::adopt(partner.fd, partner.fd, "-", false);
    ASSERT_TRUE(port);
    EXPECT_EQ(partner.attrs().c_lflag & (ECHO | ICANON | ISIG), 0u);
  }
  termios after = partner.attrs();
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), tcflag_t(ECHO | ICANON | ISIG));
  EXPECT_NE(after.c_oflag & OPOST, 0u);
  // Not owned: still open.
  EXPECT_NE(fcntl(partner.fd, F_GETFD), -1);
}

}  // namespace
}  // namespace kestrel
