// The CRC-32 of a large block (a data subpacket), as fast as the machine allows.
//
// crc::Crc32UpdateBlock (crc.h) takes one table lookup per byte. Where the build found
// Intel's ISA-L library (libisal), blocks go through its CRC of the same polynomial,
// which folds sixteen bytes at a time with carry-less multiplication on the processors
// that have it and picks its own best way elsewhere. The result is the same register
// value byte for byte; without the library this is Crc32UpdateBlock itself.
//
// Free of state: any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::crc {

// The CRC-32 register after a block, continuing from crc (kCrc32Initial for a fresh
// one; no complement applied), as Crc32UpdateBlock gives it.
uint32_t Crc32Block(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace kestrel::crc
