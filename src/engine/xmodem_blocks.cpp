// The XMODEM/YMODEM block framing (see xmodem_blocks.h).
#include "engine/xmodem_blocks.h"

#include <cstddef>

#include "engine/crc.h"
#include "engine/line_channel.h"

namespace kestrel::xmodem {

// The CRC goes high byte first; the sum wraps modulo 256, so data bytes 0xFF and 0x02 give a sum
// of 0x01.
int BlockCheck(const uint8_t* data, int length, bool crc, uint8_t out[2]) {
  if (crc) {
    const uint16_t value = crc::Crc16(data, static_cast<size_t>(length));
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
    return 2;
  }
  uint8_t sum = 0;
  for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  out[0] = sum;
  return 1;
}

int FrameBlock(uint8_t* out, int number, int length, bool crc) {
  // Only a length of exactly 1024 gets STX; any other length is framed as SOH.
  out[0] = length == kLongBlock ? STX : SOH;
  out[1] = static_cast<uint8_t>(number);
  out[2] = static_cast<uint8_t>(~number);
  // A 128-byte CRC block comes to 3 + 128 + 2 = 133 bytes on the line.
  return kDataOffset + length +
         BlockCheck(out + kDataOffset, length, crc, out + kDataOffset + length);
}

namespace {

// The byte, or -1 when the line stayed quiet.
int quietAsNegative(LineByte b) { return b ? int(*b) : -1; }

}  // namespace

BlockRead ReadBlockBody(LineChannel& line, uint8_t start, bool crc, uint8_t* data,
                        std::chrono::milliseconds byteWait) {
  BlockRead r;
  // Any start byte other than STX is taken as a 128-byte block.
  r.length = start == STX ? kLongBlock : kShortBlock;
  const int number = quietAsNegative(line.ReadByte(byteWait));
  // A quiet line at the number skips the complement's read and carries the -1 through.
  const int complement = number < 0 ? number : quietAsNegative(line.ReadByte(byteWait));
  if (complement < 0) {
    r.status = BlockRead::Status::Timeout;
    return r;
  }
  r.number = number;
  for (int i = 0; i < r.length; ++i) {
    const int c = quietAsNegative(line.ReadByte(byteWait));
    if (c < 0) {
      r.status = BlockRead::Status::Timeout;
      return r;
    }
    data[i] = static_cast<uint8_t>(c);
  }
  uint8_t expected[2];
  const int checkBytes = BlockCheck(data, r.length, crc, expected);
  // Block 1 comes with 0xFE, and 0x01 ^ 0xFE == 0xFF.
  bool good = (number ^ complement) == 0xFF;
  // Every check byte is read even when the block is already bad, so the next read starts after
  // this block.
  for (int i = 0; i < checkBytes; ++i) {
    const int c = quietAsNegative(line.ReadByte(byteWait));
    if (c < 0) {
      r.status = BlockRead::Status::Timeout;
      return r;
    }
    good = good && c == expected[i];
  }
  r.status = good ? BlockRead::Status::Good : BlockRead::Status::Damaged;
  return r;
}

}  // namespace kestrel::xmodem
