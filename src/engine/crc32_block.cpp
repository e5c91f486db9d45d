#include "engine/crc32_block.h"

#include "engine/crc.h"

#if defined(KESTREL_HAVE_ISAL)
#include <isa-l/crc.h>
#endif

namespace kestrel::crc {

uint32_t Crc32Block(uint32_t crc, const uint8_t* data, size_t length) {
#if defined(KESTREL_HAVE_ISAL)
  // The library's function works on finished CRCs (it complements on the way in and on
  // the way out, as gzip's CRC does); ours carries the register.
  if (length >= 64) return ~crc32_gzip_refl(~crc, data, length);
#endif
  return Crc32UpdateBlock(crc, data, length);
}

}  // namespace kestrel::crc
