// The two CRCs of ZMODEM (and of YMODEM blocks), table-driven, one lookup per byte.
//
// CRC-16: the XMODEM/ZMODEM CRC, polynomial 0x1021, initial value 0, no reflection, no
// final inversion. Crc16Update is the direct form: after the covered bytes the register
// holds the CRC itself (no two zero bytes to feed at the end), and a receiver that feeds
// the covered bytes and then the two CRC bytes (high byte first, as they are sent) ends
// at 0.
//
// CRC-32: IEEE 802.3, reflected polynomial 0xEDB88320. The sender starts the register at
// 0xFFFFFFFF and sends the complement of the final value, low byte first; a receiver
// that feeds the covered bytes and the four CRC bytes into a register started at
// 0xFFFFFFFF, without complementing, ends at kCrc32Residue.
//
// Both tables are computed at compile time from their polynomials. Everything here is
// constexpr and free of state, so any thread may use it.
//
// Blocks of CRC-32 (the data subpackets of a fast transfer) go eight bytes at a time
// through seven more tables derived from the first ("slicing by 8"): still one lookup
// per byte, but the eight lookups of a step are independent of each other instead of
// each waiting for the one before. The result is the same as byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel::crc {

constexpr uint16_t kCrc16Polynomial = 0x1021;
constexpr uint32_t kCrc32Polynomial = 0xEDB88320;  // reflected
constexpr uint32_t kCrc32Initial = 0xFFFFFFFF;
constexpr uint32_t kCrc32Residue = 0xDEBB20E3;

namespace detail {

// Entry i: the register after shifting the byte i through it MSB first.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ kCrc16Polynomial : r << 1);
    table[i] = r;
  }
  return table;
}

// Entry i: the register after shifting the byte i through it LSB first.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kCrc32Polynomial : r >> 1;
    table[i] = r;
  }
  return table;
}

// Table k: the register after the byte i and k zero bytes (table 0 is the plain table).
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Slices() {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  slices[0] = MakeCrc32Table();
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i)
      slices[k][i] = (slices[k - 1][i] >> 8) ^ slices[0][slices[k - 1][i] & 0xFF];
  return slices;
}

}  // namespace detail

inline constexpr std::array<uint16_t, 256> kCrc16Table = detail::MakeCrc16Table();
inline constexpr std::array<uint32_t, 256> kCrc32Table = detail::MakeCrc32Table();
inline constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Slices = detail::MakeCrc32Slices();

constexpr uint16_t Crc16Update(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>(kCrc16Table[((crc >> 8) ^ b) & 0xFF] ^ (crc << 8));
}

constexpr uint32_t Crc32Update(uint32_t crc, uint8_t b) {
  return kCrc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

// The CRC-16 of a block, continuing from crc (0 for a fresh block).
constexpr uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc = 0) {
  for (size_t i = 0; i < length; ++i) crc = Crc16Update(crc, data[i]);
  return crc;
}

// The CRC-32 register after a block, continuing from crc (no complement applied):
// the same as Crc32Update byte by byte.
constexpr uint32_t Crc32UpdateBlock(uint32_t crc, const uint8_t* data, size_t length) {
  const auto& t = kCrc32Slices;
  for (; length >= 8; data += 8, length -= 8) {
    uint32_t lo = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                         uint32_t(data[3]) << 24);
    uint32_t hi = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                  uint32_t(data[7]) << 24;
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; length > 0; ++data, --length) crc = Crc32Update(crc, *data);
  return crc;
}

// The finished CRC-32 of a block (initial value and final complement applied).
constexpr uint32_t Crc32(const uint8_t* data, size_t length) {
  return ~Crc32UpdateBlock(kCrc32Initial, data, length);
}

namespace detail {
constexpr uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}
// The published check values of both CRCs.
static_assert(Crc16(detail::kCheckInput, 9) == 0x31C3);
static_assert(Crc32(detail::kCheckInput, 9) == 0xCBF43926);

}  // namespace kestrel::crc
