// The block framing that XMODEM and YMODEM share, for their senders and receivers:
//
//   SOH (128 data bytes) or STX (1024), the block number (modulo 256) and its
//   complement, the data, then the CRC-16 (high byte first) or the 8-bit sum of the data.
//
// A block is acknowledged with ACK and asked for again with NAK; EOT ends a file, and
// two CAN in a row end the transfer. A receiver asks for the first block with "C" (the
// CRC-16) or NAK (the sum). The last block of a file is padded with Ctrl-Z.
//
// Free functions without state: any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrel {

class LineChannel;

namespace xmodem {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr uint8_t kPadding = 0x1A;  // Ctrl-Z
constexpr int kShortBlock = 128, kLongBlock = 1024;

// The check bytes of `length` data bytes into out: 2 with the CRC-16, else 1 (the sum).
// The count of bytes written.
int BlockCheck(const uint8_t* data, int length, bool crc, uint8_t out[2]);

// The most bytes one block takes on the line: the start byte, the number and its
// complement, 1024 data bytes and the CRC-16.
constexpr int kDataOffset = 3;
constexpr int kMaxFramedBlock = kDataOffset + kLongBlock + 2;

// Frames a block whose `length` data bytes are already in place at out + kDataOffset:
// writes the start byte, the number, its complement and the check around them (out holds
// kMaxFramedBlock bytes). The block's size on the line.
int FrameBlock(uint8_t* out, int number, int length, bool crc);

// The rest of a block whose start byte (SOH or STX) has been read: the number, its
// complement, the data into data (room for kLongBlock bytes) and the check, each byte
// within byteWait. Good with the number and length; Damaged when the complement or the
// check is wrong; Timeout when the line fell quiet within the block.
struct BlockRead {
  enum class Status { Good, Damaged, Timeout };
  Status status = Status::Damaged;
  int number = 0;  // 0..255 as on the line
  int length = 0;
};
BlockRead ReadBlockBody(LineChannel& line, uint8_t start, bool crc, uint8_t* data,
                        std::chrono::milliseconds byteWait);

}  // namespace xmodem
}  // namespace kestrel
