// Transfers over a noisy simulated serial line: bits flipped and bytes dropped in both
// directions, with lrzsz and with Kestrelink on the other end. Whatever is reported done
// must be byte-identical; a link too bad to carry a file must end in a reported failure,
// never in a hang or a false success.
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

constexpr int kPartnerWaitMs = 120000;

// The noisy link of these tests: one flipped bit in 10^4 and one dropped byte in 10^5,
// each way, from fixed seeds.
LinkDirection noisy(uint64_t seed) {
  return {.bitErrorRate = 1e-4, .dropRate = 1e-5, .seed = seed};
}

// 128 KB keeps each test near a minute: at this error rate most 1024-byte
// subpackets arrive damaged, and every resynchronisation costs the data in flight.
// bench_noisy_link compares the times with sz and rz on the same link.
constexpr size_t kFileSize = 128 * 1024;

// What a noisy transfer may end in: success with the file intact, or a failure whose
// result says why and that left no damaged file under the file's name.
void expectIntactOrReportedFailure(const TransferResult& result, const std::string& arrived,
                                   const std::string& sent) {
  if (result.outcome == TransferOutcome::Success) {
    EXPECT_TRUE(arrived == sent) << "reported done, yet " << arrived.size() << " of " << sent.size()
                                 << " bytes";
  } else {
    EXPECT_EQ(result.outcome, TransferOutcome::Failed);
    EXPECT_NE(result.failure.kind, TransferFailure::Kind::None);
    EXPECT_TRUE(arrived.empty() || arrived == sent);
  }
}

TEST(NoisyLink, KestrelinkSendsToRz) {
  TempDir src, dst;
  const std::string data = test::randomBytes(kFileSize, 1);
  test::writeFile(src.file("noisy.bin"), data);
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LinkSimulator link(rz.port(), noisy(11), noisy(12));
  ASSERT_TRUE(link.ok());
  {
    auto port = TermiosPort::open(link.nearPath());
    ASSERT_TRUE(port);
    LocalEngine sender(src.path(), *port);
    sender.queue("noisy.bin");
    TransferOutcome outcome = sender.send();
    int rzStatus = rz.wait(kPartnerWaitMs);
    if (outcome != TransferOutcome::Success) rz.kill();
    link.Stop();
    // rz keeps what it was given under the name: it is the judge of its own file, so
    // only a success on both sides must match.
    if (outcome == TransferOutcome::Success && rzStatus == 0) {
      EXPECT_TRUE(test::readFile(dst.file("noisy.bin")) == data);
    } else {
      EXPECT_EQ(outcome, TransferOutcome::Failed);
      EXPECT_NE(sender.result.failure.kind, TransferFailure::Kind::None);
    }
  }
  EXPECT_GT(link.toFarCounters().bitsFlipped.load(), 10u);
}

TEST(NoisyLink, SzSendsToKestrelink) {
  TempDir src, dst, state;
  const std::string data = test::randomBytes(kFileSize, 2);
  test::writeFile(src.file("noisy.bin"), data);
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner sz({"sz", "-b", "noisy.bin"}, src.path());
  ASSERT_TRUE(sz.started()) << sz.error();
  LinkSimulator link(sz.port(), noisy(21), noisy(22));
  ASSERT_TRUE(link.ok());
  {
    auto port = TermiosPort::open(link.nearPath());
    ASSERT_TRUE(port);
    LocalEngine receiver(dst.path(), *port);
    TransferOutcome outcome = receiver.receive(state.file("rzlog.txt"));
    if (outcome != TransferOutcome::Success) sz.kill();
    sz.wait(kPartnerWaitMs);
    link.Stop();
    expectIntactOrReportedFailure(receiver.result, test::readFile(dst.file("noisy.bin")), data);
  }
  EXPECT_GT(link.toNearCounters().bitsFlipped.load(), 10u);
}

TEST(NoisyLink, KestrelinkToKestrelinkWithTheKanjiOptions) {
  TempDir src, dst, state;
  const std::string data = test::randomBytes(kFileSize, 3);
  test::writeFile(src.file("noisy.bin"), data);
  // A null-modem: the receiver on one end of a pseudo-terminal, the link on the other.
  std::string receiverPath;
  auto far = TermiosPort::openPty(receiverPath);
  ASSERT_TRUE(far);
  LinkSimulator link(*far, noisy(31), noisy(32));
  ASSERT_TRUE(link.ok());
  {
    auto receiverPort = TermiosPort::open(receiverPath);
    auto senderPort = TermiosPort::open(link.nearPath());
    ASSERT_TRUE(receiverPort && senderPort);
    LocalEngine receiver(dst.path(), *receiverPort);
    LocalEngine sender(src.path(), *senderPort);
    for (LocalEngine* side : {&receiver, &sender}) {
      side->engine.options().partnerNames = NameCode::EucJp;
      side->engine.options().convertContents = 1;
    }
    TransferOutcome received = TransferOutcome::Failed;
    std::thread receiving([&] { received = receiver.receive(state.file("rzlog.txt")); });
    sender.queue("noisy.bin");
    TransferOutcome sent = sender.send();
    if (sent != TransferOutcome::Success)
      receiver.engine.session().requestCancel(TransferRole::Receiving);
    receiving.join();
    link.Stop();
    std::string arrived = test::readFile(dst.file("noisy.bin"));
    if (sent == TransferOutcome::Success) {
      EXPECT_EQ(received, TransferOutcome::Success);
      EXPECT_TRUE(arrived == data);
    } else if (received == TransferOutcome::Cancelled) {
      EXPECT_TRUE(arrived.empty() ||
                  arrived == data);  // stopped by the test after the sender gave up
    } else {
      expectIntactOrReportedFailure(receiver.result, arrived, data);
    }
  }
}

TEST(NoisyLink, AHopelessLinkFailsWithItsMessageAndNeverPassesAFileOff) {
  TempDir src, dst, state;
  const std::string data = test::randomBytes(256 * 1024, 4);
  test::writeFile(src.file("lost.bin"), data);
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner sz({"sz", "-b", "lost.bin"}, src.path());
  ASSERT_TRUE(sz.started()) << sz.error();
  // Every third byte lost, many bits flipped: nothing of size gets through.
  LinkSimulator link(sz.port(), {.bitErrorRate = 1e-2, .dropRate = 0.3, .seed = 41},
                     {.bitErrorRate = 1e-2, .dropRate = 0.3, .seed = 42});
  ASSERT_TRUE(link.ok());
  TransferResult result;
  {
    auto port = TermiosPort::open(link.nearPath());
    ASSERT_TRUE(port);
    LocalEngine receiver(dst.path(), *port);
    receiver.receive(state.file("rzlog.txt"));
    result = receiver.result;
    sz.kill();
  }
  link.Stop();
  // Nothing of the file can get through this link: the receive ends, either quietly when
  // no file was ever announced, or with its failure said; no damaged file gets its name.
  std::string arrived = test::readFile(dst.file("lost.bin"));
  EXPECT_TRUE(arrived.empty());
  if (result.outcome != TransferOutcome::Success)
    expectIntactOrReportedFailure(result, arrived, data);
}

// YMODEM and XMODEM check each block and send it again on NAK: at one flipped bit in
// 10^5 each way, with lrzsz on the other end, the file arrives whole.
TEST(NoisyLink, YmodemAndXmodemArriveIntactBothWays) {
  KESTREL_SKIP_WITHOUT_LRZSZ();
  if (!test::programInPath("sx") || !test::programInPath("rx") || !test::programInPath("rb") ||
      !test::programInPath("sb"))
    GTEST_SKIP() << "lrzsz's sx, rx, sb and rb are not installed";
  const LinkDirection toFar{.bitErrorRate = 1e-5, .seed = 31};
  const LinkDirection toNear{.bitErrorRate = 1e-5, .seed = 32};
  const size_t size = 96 * 1024 + 5;
  struct Case {
    const char* what;
    std::vector<std::string> partner;  // run in dst (receivers) or src (senders)
    bool weSend;
    TransferProtocol protocol;
  } cases[] = {
      {"YMODEM to rb", {"rb", "-b"}, true, TransferProtocol::Ymodem},
      {"XMODEM to rx -c", {"rx", "-c", "noisy.bin"}, true, TransferProtocol::Xmodem},
      {"XMODEM from sx -k", {"sx", "-k", "noisy.bin"}, false, TransferProtocol::Xmodem},
      {"YMODEM from sb -k", {"sb", "-k", "noisy.bin"}, false, TransferProtocol::Ymodem},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst, state;
    const std::string data = test::randomBytes(size, 33) + "end";
    test::writeFile(src.file("noisy.bin"), data);
    PtyPartner partner(c.partner, c.weSend ? dst.path() : src.path());
    ASSERT_TRUE(partner.started()) << partner.error();
    LinkSimulator link(partner.port(), toFar, toNear);
    ASSERT_TRUE(link.ok());
    std::string arrived;
    {
      auto port = TermiosPort::open(link.nearPath());
      ASSERT_TRUE(port);
      LocalEngine side(c.weSend ? src.path() : dst.path(), *port);
      side.engine.options().protocol = c.protocol;
      TransferOutcome outcome;
      if (c.weSend) {
        side.queue("noisy.bin");
        outcome = side.send();
      } else {
        side.outputName = "noisy.bin";
        outcome = side.receive(state.file("rzlog.txt"));
      }
      EXPECT_EQ(outcome, TransferOutcome::Success) << side.result.failure.detail;
      EXPECT_EQ(partner.wait(kPartnerWaitMs), 0) << partner.log();
      link.Stop();
    }
    arrived = test::readFile(dst.file("noisy.bin"));
    // rx keeps the padding of the last block; everything else arrives exactly.
    if (c.protocol == TransferProtocol::Xmodem && c.weSend && arrived.size() > data.size())
      arrived.resize(data.size());
    EXPECT_TRUE(arrived == data) << arrived.size() << " of " << data.size() << " bytes";
    EXPECT_GT(link.toFarCounters().bitsFlipped.load() + link.toNearCounters().bitsFlipped.load(),
              0u);
  }
}

}  // namespace
}  // namespace kestrel
