// The sender's part in resuming: the CRC-32 of the start of a file (ZCRC), data from a
// receiver's position after ZFILE, and a position past the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "engine/crc.h"
#include "sender_rig.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace zm;
using test::SenderRig;
using test::randomBytes;

uint32_t crcOf(const std::string& s, size_t n) {
  return crc::Crc32(reinterpret_cast<const uint8_t*>(s.data()), std::min(n, s.size()));
}

TEST(SenderResume, ZcrcIsAnsweredAndZrposStartsTheDataThere) {
  struct Case {
    uint32_t asked;    // ZCRC's position
    size_t covered;    // bytes the answer must cover
    uint32_t resumeAt;
  } cases[] = {
      {0, 20000, 0},          // 0: the whole file
      {12345, 12345, 12345},  // the start of the file, then the rest from there
      {90000, 20000, 20000},  // past the end: the whole file; a resume at the very end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    SenderRig rig;
    const std::string contents = randomBytes(20000, 3);
    rig.addFile("f.bin", contents);
    rig.start();
    ASSERT_TRUE(rig.partner.greet());
    std::string info;
    ASSERT_TRUE(rig.partner.takeZfile(info)) << rig.partner.error();
    rig.partner.sendHex(ZCRC, c.asked);
    ASSERT_TRUE(rig.partner.header().is(ZCRC));
    EXPECT_EQ(rig.partner.position(), crcOf(contents, c.covered));
    rig.partner.sendHex(ZRPOS, c.resumeAt);
    std::string data = contents.substr(0, c.resumeAt);
    ASSERT_TRUE(rig.partner.receiveData(data)) << rig.partner.error();
    EXPECT_TRUE(data == contents);
    EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
    EXPECT_EQ(rig.join(), TransferOutcome::Success);
  }
}

TEST(SenderResume, PositionPastTheEndFailsClearly) {
  SenderRig rig;
  rig.addFile("short.bin", randomBytes(1000, 4));
  rig.start();
  ASSERT_TRUE(rig.partner.greet());
  std::string info;
  ASSERT_TRUE(rig.partner.takeZfile(info)) << rig.partner.error();
  rig.partner.sendHex(ZRPOS, 1001);
  EXPECT_EQ(rig.join(), TransferOutcome::Failed);
  EXPECT_NE(rig.drainPartner().find(test::kCancelSequence), std::string::npos);
  EXPECT_NE(rig.sender.sender().failureReason().find("past its end"), std::string::npos)
      << rig.sender.sender().failureReason();
}

}  // namespace
}  // namespace kestrel
