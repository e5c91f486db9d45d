// Transfers over a line with latency: 115,200 baud and 16 ms each way, as a USB serial
// adapter at its default latency timer holds bytes. Every turn of the protocol waits a
// round trip there; a batch of small files and a larger one must arrive whole in each
// pairing with Kestrelink, and both sides must end the session cleanly.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/termios_port.h"
#include "support/link_simulator.h"
#include "support/local_engine.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::LinkDirection;
using test::LinkSimulator;
using test::LocalEngine;
using test::PtyPartner;
using test::TempDir;

// Time given to an lrzsz partner to exit after our side has finished; the lagging line makes each
// protocol turn slow, so this is generous.
constexpr int kPartnerWaitMs = 60000;

// 115,200 baud carries 11,520 bytes per second with ten bits on the wire per byte (start, eight
// data, stop); the same direction is used both ways, so every turn costs a 32 ms round trip.
const LinkDirection kLaggingLine{.bytesPerSecond = 11520, .latency = std::chrono::milliseconds(16)};

// names[i] and contents[i] belong to the same file.
struct Batch {
  std::vector<std::string> names;
  std::vector<std::string> contents;
};

// Five small files (one of them empty) and one of 20 KB.
Batch writeBatch(const TempDir& src) {
  Batch b;
  // Sizes sit on and around 1024-byte boundaries, include an empty and a one-byte file, and end
  // with one of 20,483 bytes.
  const size_t sizes[] = {1024, 0, 1, 700, 1025, 20 * 1024 + 3};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    b.names.push_back("f" + std::to_string(i) + ".bin");
    // Seed 50+i gives each file different random contents, so a file that arrives under the wrong
    // name fails the comparison.
    b.contents.push_back(test::randomBytes(sizes[i], unsigned(50 + i)));
    test::writeFile(src.file(b.names.back()), b.contents.back());
  }
  return b;
}

void expectArrived(const Batch& b, const TempDir& dst) {
  // EXPECT rather than ASSERT, so every missing or wrong file is reported, not just the first.
  for (size_t i = 0; i < b.names.size(); ++i)
    EXPECT_TRUE(test::readFile(dst.file(b.names[i])) == b.contents[i]) << b.names[i];
}

enum class Pairing { KestrelinkToRz, SzToKestrelink, KestrelinkToKestrelink };

class LatencyLink : public ::testing::TestWithParam<Pairing> {};

TEST_P(LatencyLink, ABatchArrivesWholeAndBothSidesEndCleanly) {
  TempDir src, dst, state;
  const Batch batch = writeBatch(src);
  switch (GetParam()) {
    case Pairing::KestrelinkToRz: {
      // Skips before any partner is started when lrzsz is not installed.
      KESTREL_SKIP_WITHOUT_LRZSZ();
      PtyPartner rz({"rz", "-b"}, dst.path());
      ASSERT_TRUE(rz.started()) << rz.error();
      LinkSimulator link(rz.port(), kLaggingLine, kLaggingLine);
      ASSERT_TRUE(link.ok());
      {
        auto port = TermiosPort::open(link.nearPath());
        ASSERT_TRUE(port);
        LocalEngine sender(src.path(), *port);
        for (const auto& n : batch.names) sender.queue(n);
        EXPECT_EQ(sender.send(), TransferOutcome::Success) << sender.result.failure.detail;
      }
      EXPECT_EQ(rz.wait(kPartnerWaitMs), 0) << rz.log();
      break;
    }
    case Pairing::SzToKestrelink: {
      KESTREL_SKIP_WITHOUT_LRZSZ();
      std::vector<std::string> argv{"sz", "-b"};
      argv.insert(argv.end(), batch.names.begin(), batch.names.end());
      PtyPartner sz(argv, src.path());
      ASSERT_TRUE(sz.started()) << sz.error();
      LinkSimulator link(sz.port(), kLaggingLine, kLaggingLine);
      ASSERT_TRUE(link.ok());
      {
        auto port = TermiosPort::open(link.nearPath());
        ASSERT_TRUE(port);
        LocalEngine receiver(dst.path(), *port);
        // The receive log goes to its own temporary folder, away from the received files.
        EXPECT_EQ(receiver.receive(state.file("rzlog.txt")), TransferOutcome::Success)
            << receiver.result.failure.detail;
      }
      EXPECT_EQ(sz.wait(kPartnerWaitMs), 0) << sz.log();
      break;
    }
    case Pairing::KestrelinkToKestrelink: {
      std::string receiverPath;
      // The simulator sits on the pseudo-terminal's `far` side; the receiver opens receiverPath
      // and the sender opens the simulator's near path, so both directions of the line lag.
      auto far = TermiosPort::openPty(receiverPath);
      ASSERT_TRUE(far);
      LinkSimulator link(*far, kLaggingLine, kLaggingLine);
      ASSERT_TRUE(link.ok());
      auto receiverPort = TermiosPort::open(receiverPath);
      auto senderPort = TermiosPort::open(link.nearPath());
      ASSERT_TRUE(receiverPort && senderPort);
      LocalEngine receiver(dst.path(), *receiverPort);
      LocalEngine sender(src.path(), *senderPort);
      // Started before the send and joined only after send() returns, so both engines run at once.
      receiver.startReceive(state.file("rzlog.txt"));
      for (const auto& n : batch.names) sender.queue(n);
      EXPECT_EQ(sender.send(), TransferOutcome::Success) << sender.result.failure.detail;
      EXPECT_EQ(receiver.join(), TransferOutcome::Success) << receiver.result.failure.detail;
      break;
    }
  }
  // Runs after every pairing, outside the switch, so each one is checked the same way.
  expectArrived(batch, dst);
}

INSTANTIATE_TEST_SUITE_P(Pairings, LatencyLink,
                         ::testing::Values(Pairing::KestrelinkToRz, Pairing::SzToKestrelink,
                                           Pairing::KestrelinkToKestrelink),
                         [](const ::testing::TestParamInfo<Pairing>& info) {
                           // Gives each instance a readable name for filtering; default covers
                           // KestrelinkToKestrelink.
                           switch (info.param) {
                             case Pairing::KestrelinkToRz: return "KestrelinkToRz";
                             case Pairing::SzToKestrelink: return "SzToKestrelink";
                             default: return "KestrelinkToKestrelink";
                           }
                         });

}  // namespace
}  // namespace kestrel
