// The whole of code page 932 both ways (data in the generated cp932_unicode_tables.cpp):
// NEC row 13, the IBM extensions and the user-defined area (U+E000-U+E757) included, as
// Windows converts them. The conversions with UTF-8 use them as they are; the conversion
// between Shift-JIS and EUC-JP narrows them to the JIS X 0208 rows
// (kanji_mapping_inline.h).
//
// Decode: kDecodeSingle[byte] for a byte that is not a lead byte (bytes below 0x80 are
// themselves; 0xA0 is U+F8F0); kDecodeDouble[leadIndex(lead) * 189 + trail - 0x40]
// for trail bytes 0x40-0xFC. Encode: kEncodePages[u >> 8][u & 0xFF] for u of 0x80 and
// above. A value 0 means no mapping. Read-only, shared by every converter and thread.
#pragma once

#include <cstdint>

namespace kestrel::cp932 {

constexpr int kTrailFirst = 0x40;
constexpr int kTrailLast = 0xFC;
constexpr int kTrailCount = kTrailLast - kTrailFirst + 1;

extern const uint16_t kDecodeSingle[256];
extern const uint16_t kDecodeDouble[60 * kTrailCount];
extern const uint16_t* const kEncodePages[256];

// Shift-JIS lead bytes 0x81-0x9F and 0xE0-0xFC as 0..59.
inline bool isLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline int leadIndex(int b) { return b <= 0x9F ? b - 0x81 : b - 0xE0 + 31; }

// Shift-JIS code (a byte, or lead * 256 + trail) -> Unicode; 0 when code page 932 has
// none (the byte 0x00 gives 0 as well).
inline uint16_t decodeWhole(uint16_t code) {
  if (code < 0x100) return isLead(code) ? 0 : kDecodeSingle[code];
  const int lead = code >> 8, trail = code & 0xFF;
  if (!isLead(lead) || trail < kTrailFirst || trail > kTrailLast) return 0;
  return kDecodeDouble[leadIndex(lead) * kTrailCount + trail - kTrailFirst];
}

// Unicode (Basic Multilingual Plane) -> Shift-JIS code; 0 when there is none. Characters
// below U+0080 are themselves.
inline uint16_t encodeWhole(uint16_t unicode) {
  if (unicode < 0x80) return unicode;
  return kEncodePages[unicode >> 8][unicode & 0xFF];
}

}  // namespace kestrel::cp932
