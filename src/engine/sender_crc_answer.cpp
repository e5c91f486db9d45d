// The sender's answer to ZCRC: the CRC-32 of the first bytes of the file being offered,
// so that a receiver holding part of it can tell whether that part is ours.
#include <algorithm>
#include <vector>

#include "engine/crc.h"
#include "engine/crc32_block.h"
#include "engine/engine.h"
#include "engine/sender.h"

namespace kestrel {

using namespace zm;

// ZCRC's position is how many bytes to cover, 0 meaning the whole file; a request
// past the end covers the file. The answer is ZCRC with the CRC as its position. The
// file is left at its start.
bool Sender::answerCrcRequest(uint32_t requested) {
  if (!file_ || !file_->seek(0)) {
    fileFailed("cannot be read");
    return false;
  }
  uint32_t length = requested == 0 || requested > fileLength_ ? fileLength_ : requested;
  std::vector<uint8_t> buffer(64 * 1024);
  uint32_t crc = crc::kCrc32Initial;
  for (uint32_t done = 0; done < length;) {
    int n =
        file_->read(buffer.data(), int(std::min<uint32_t>(uint32_t(buffer.size()), length - done)));
    if (n <= 0) {
      fileFailed("cannot be read");
      return false;
    }
    crc = crc::Crc32Block(crc, buffer.data(), size_t(n));
    done += uint32_t(n);
  }
  if (!file_->seek(0)) {
    fileFailed("cannot be read");
    return false;
  }
  engine_.frame().SendBinaryHeader(ZCRC, HeaderData::Position(~crc));
  return true;
}

}  // namespace kestrel
