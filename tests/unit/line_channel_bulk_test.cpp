// The line channel's bulk operations used by the frame layer's data path: they must
// behave exactly like the byte-at-a-time operations, across the ring's end too.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/crc.h"
#include "frame_test_rig.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::FrameRig;

TEST(LineChannelBulk, ContiguousUnreadAndConsumeFollowTheWrap) {
  // From kRingSize - 10, 10 of the 40 bytes lie before the ring's end and 30 after it.
  for (int start : {0, LineChannel::kRingSize - 10, LineChannel::kRingSize}) {
    SCOPED_TRACE(start);
    FrameRig rig;
    rig.placeEmptyRingAt(start);
    Bytes sent;
    for (int i = 0; i < 40; ++i) sent.push_back(uint8_t(i + 1));
    rig.arrive(sent);
    Bytes got;
    const uint8_t* span = nullptr;
    // Alternate bulk takes and single reads until the ring is empty.
    for (int turn = 0; rig.line.HasData(); ++turn) {
      if (turn % 2 == 0) {
        int n = rig.line.ContiguousUnread(span);
        ASSERT_GT(n, 0);
        // Takes of at most 7 fall unevenly on the end. From kRingSize - 10, after 7 taken and 1
        // read, the next span can hold only the 2 bytes left before the end.
        n = std::min(n, 7);
        got.insert(got.end(), span, span + n);
        rig.line.Consume(n);
      } else {
        // A missing byte becomes 0xEE, which is not among the sent values 1 to 40, so the
        // comparison below fails.
        got.push_back(rig.line.ReadByteWholeSeconds(LineChannel::Tenths(1)).value_or(0xEE));
      }
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(rig.line.ContiguousUnread(span), 0);
  }
  FrameRig rig;
  // Consume must clear waitingForData as reading a byte does; Consume(1) leaves the second byte
  // for the single read.
  rig.line.waitingForData = true;
  rig.arrive(Bytes{1, 2});
  const uint8_t* span;
  ASSERT_EQ(rig.line.ContiguousUnread(span), 2);
  rig.line.Consume(1);
  EXPECT_FALSE(rig.line.waitingForData);
  EXPECT_EQ(rig.line.ReadByteWholeSeconds(LineChannel::Tenths(1)), 2);
}

TEST(LineChannelBulk, QueueBytesFlushesLikeQueueByte) {
  Bytes data(12000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
  FrameRig single, bulk;
  for (uint8_t b : data) single.line.QueueByte(b);
  // The 100-byte call stays below 5120. The second call crosses 5120 and 10240 inside one call, so
  // two full buffers go out and 12000 - 10240 = 1760 bytes stay pending, as with QueueByte.
  bulk.line.QueueBytes(data.data(), 100);
  bulk.line.QueueBytes(data.data() + 100, 11900);
  EXPECT_EQ(bulk.port.writeSizes, (std::vector<int>{5120, 5120}));
  EXPECT_EQ(bulk.port.writeSizes, single.port.writeSizes);
  EXPECT_EQ(bulk.line.outputPending(), single.line.outputPending());
  bulk.line.FlushOutput();
  EXPECT_EQ(bulk.port.written, data);
}

TEST(Crc32Block, SameAsByteByByte) {
  std::mt19937 gen(7);
  Bytes data(100);
  for (auto& b : data) b = uint8_t(gen());
  // Offsets 0 to 7 and every length down to 0 are tried from a nonzero start value, so an empty
  // block must return the start value unchanged.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; offset + length <= data.size(); ++length) {
      uint32_t bytewise = 0x12345678;
      for (size_t i = 0; i < length; ++i) bytewise = crc::Crc32Update(bytewise, data[offset + i]);
      ASSERT_EQ(crc::Crc32UpdateBlock(0x12345678, data.data() + offset, length), bytewise)
          << offset << " " << length;
    }
  }
}

}  // namespace
}  // namespace kestrel
