// The XMODEM/YMODEM block framing (see xmodem_blocks.h).
#include "engine/xmodem_blocks.h"

#include <cstddef>

#include "engine/crc.h"
#include "engine/line_channel.h"

namespace kestrel::xmodem {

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

void QueueBlock(LineChannel& line, int number, const uint8_t* data, int length, bool crc) {
  line.QueueByte(length == kLongBlock ? STX : SOH);
  line.QueueByte(static_cast<uint8_t>(number));
  line.QueueByte(static_cast<uint8_t>(~number));
  for (int i = 0; i < length; ++i) line.QueueByte(data[i]);
  uint8_t check[2];
  const int n = BlockCheck(data, length, crc, check);
  for (int i = 0; i < n; ++i) line.QueueByte(check[i]);
}

}  // namespace kestrel::xmodem
