// The code page 932 tables in row form (data in the generated cp932_tables.cpp).
//
// Forward: Shift-JIS code -> Unicode. The single-byte row covers 0xA0-0xDF; double-byte
// rows are found through kLeadRanges by lead byte (0x81-0x84, 0x87-0x9F, 0xE0-0xEA) and
// indexed by the trail byte. Bytes below 0x80 map to themselves without a table.
// Reverse: Unicode -> code page 932 code. kLatinRow is the row of high byte 0x00
// (U+00A7-U+00F7); other rows are found through kHighRanges by the high byte. Below
// U+0080 characters map to themselves.
//
// A value 0, or a low byte outside a row's run, means no mapping. Read-only, shared by
// every converter and thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::cp932 {

struct Cp932Row {
  uint8_t first;        // the first low byte the run covers
  uint16_t length;      // values in the run (0: no row for this high byte)
  const uint16_t* run;  // run[i] belongs to the low byte first + i
};

struct Cp932RowRange {
  uint8_t firstHigh;
  uint8_t lastHigh;
  const Cp932Row* rows;  // indexed by high byte - firstHigh
};

extern const Cp932Row kSingleByteRow;
extern const Cp932RowRange kLeadRanges[3];
extern const Cp932Row kLatinRow;
extern const Cp932RowRange kHighRanges[8];

inline uint16_t lookupRow(const Cp932Row& row, uint8_t low) {
  const unsigned index = unsigned(low) - row.first;  // wraps to a large value below first
  return index < row.length ? row.run[index] : 0;
}

template <size_t N>
inline uint16_t lookupRanges(const Cp932RowRange (&ranges)[N], uint16_t key) {
  const uint8_t high = uint8_t(key >> 8);
  for (const Cp932RowRange& range : ranges) {
    if (high < range.firstHigh) return 0;  // ranges are in ascending order
    if (high <= range.lastHigh) return lookupRow(range.rows[high - range.firstHigh], uint8_t(key));
  }
  return 0;
}

// Shift-JIS code (a byte, or lead * 256 + trail) -> Unicode; 0 when the table has none.
inline uint16_t forward(uint16_t code) {
  if (code < 0x80) return code;
  if (code < 0x100) return lookupRow(kSingleByteRow, uint8_t(code));
  return lookupRanges(kLeadRanges, code);
}

// Unicode -> code page 932 code; 0 when the table has none (U+0000 maps to itself).
inline uint16_t reverse(uint16_t unicode) {
  if (unicode < 0x80) return unicode;
  if (unicode < 0x100) return lookupRow(kLatinRow, uint8_t(unicode));
  return lookupRanges(kHighRanges, unicode);
}

}  // namespace kestrel::cp932
