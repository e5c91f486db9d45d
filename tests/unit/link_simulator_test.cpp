// LinkSimulator with a UART-sized transmit path at the near end: what the near end
// writes crosses the line through a buffer of a serial driver's size, what the far end
// writes comes back on the near end's pseudo-terminal.
#include "support/link_simulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/termios_port.h"

namespace kestrel {
namespace {

using test::kUartTransmitBuffer;
using test::LinkSimulator;
using test::NearTransmit;

// Reads until `count` bytes came or the line stays quiet for a few seconds.
std::string readSome(SerialPort& port, size_t count) {
  std::string got;
  uint8_t buf[256];
  while (got.size() < count) {
    int n = port.read(buf, sizeof buf, 5000);
    if (n <= 0) break;
    got.append(reinterpret_cast<const char*>(buf), size_t(n));
  }
  return got;
}

TEST(LinkSimulator, AUartNearEndCarriesBothWays) {
  std::string farPath;
  auto far = TermiosPort::openPty(farPath);
  ASSERT_TRUE(far);
  auto farProgram = TermiosPort::open(farPath);
  ASSERT_TRUE(farProgram);
  LinkSimulator link(*far, {}, {}, NearTransmit::Uart);
  ASSERT_TRUE(link.ok());
  {
    auto near = link.openNear();
    ASSERT_TRUE(near);
    const std::string ping = "from the near end";
    const std::string pong = "from the far end, and longer";
    ASSERT_EQ(near->write(reinterpret_cast<const uint8_t*>(ping.data()), int(ping.size())),
              int(ping.size()));
    EXPECT_EQ(readSome(*farProgram, ping.size()), ping);
    ASSERT_EQ(farProgram->write(reinterpret_cast<const uint8_t*>(pong.data()), int(pong.size())),
              int(pong.size()));
    EXPECT_EQ(readSome(*near, pong.size()), pong);
  }
  link.Stop();
}

// A line far slower than the writer: the near end's writes stop being taken after one
// transmit buffer, not after the pseudo-terminal's 12-16 KB.
TEST(LinkSimulator, AUartNearEndTakesOneTransmitBufferAheadOfTheLine) {
  std::string farPath;
  auto far = TermiosPort::openPty(farPath);
  ASSERT_TRUE(far);
  // Ten bytes a second: the relay takes one byte per 100 ms, and a page of the pipe comes
  // free only once all of it has been taken.
  LinkSimulator link(*far, {.bytesPerSecond = 10}, {}, NearTransmit::Uart);
  ASSERT_TRUE(link.ok());
  {
    auto near = link.openNear();
    ASSERT_TRUE(near);
    const int fd = near->writeFd();
    ASSERT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "a full buffer would hang this test";
    const std::vector<char> piece(256, 'x');
    size_t taken = 0;
    for (int i = 0; i < 4 * kUartTransmitBuffer / 256; ++i) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0) {
        EXPECT_EQ(errno, EAGAIN);
        break;
      }
      taken += size_t(n);
    }
    EXPECT_LE(taken, size_t(kUartTransmitBuffer));
    EXPECT_GT(taken, size_t(kUartTransmitBuffer) - piece.size());
  }
  link.Stop();
}

}  // namespace
}  // namespace kestrel
