// The sender's part in resuming: the CRC-32 of the start of a file (ZCRC), data from a
// receiver's position after ZFILE, and a position past the end of the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/crc.h"
#include "sender_rig.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace zm;
using test::randomBytes;
using test::SenderRig;
using test::TakenFile;

uint32_t crcOf(const std::string& s, size_t n) {
  return crc::Crc32(reinterpret_cast<const uint8_t*>(s.data()), std::min(n, s.size()));
}

TEST(SenderResume, ZcrcIsAnsweredAndZrposStartsTheDataThere) {
  struct Case {
    uint32_t asked;  // ZCRC's position
    size_t covered;  // bytes the answer must cover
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
    rig.partner.behaveAsReceiver();
    rig.partner.onZfile = [&](TakenFile&) { rig.partner.hex(ZCRC, c.asked); };
    std::vector<uint32_t> answers;
    rig.partner.onZcrc = [&](uint32_t crc) {
      answers.push_back(crc);
      rig.partner.current()->data = contents.substr(0, c.resumeAt);
      rig.partner.hex(ZRPOS, c.resumeAt);
    };
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    EXPECT_EQ(rig.partner.error(), "");
    // The header after ZFILE is the ZCRC answer.
    ASSERT_GE(rig.partner.seen.size(), 3u);
    EXPECT_EQ(rig.partner.seen[2], ZCRC);
    EXPECT_EQ(answers, std::vector<uint32_t>{crcOf(contents, c.covered)});
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_TRUE(rig.partner.files[0].complete);
    EXPECT_TRUE(rig.partner.files[0].data == contents);
    EXPECT_TRUE(rig.partner.finished);
  }
}

TEST(SenderResume, PositionPastTheEndFailsClearly) {
  SenderRig rig;
  // Longer than one subpacket, so that no data goes before the answer to the offer.
  rig.addFile("short.bin", randomBytes(3000, 4));
  rig.partner.behaveAsReceiver();
  rig.partner.onZfile = [&](TakenFile&) { rig.partner.hex(ZRPOS, 3001); };
  EXPECT_EQ(rig.run(), TransferOutcome::Failed);
  ASSERT_EQ(rig.partner.files.size(), 1u);
  EXPECT_TRUE(rig.partner.files[0].data.empty());
  EXPECT_NE(rig.partner.transcript.find(test::kCancelSequence), std::string::npos);
  EXPECT_NE(rig.result().failure.detail.find("past its end"), std::string::npos)
      << rig.result().failure.detail;
}

}  // namespace
}  // namespace kestrel
