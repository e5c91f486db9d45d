// Inline bodies of the character mapping, shared by the public functions in
// kanji_mapping.cpp and the converter's per-character loop. Results are -1 for "no
// mapping", else the mapped value. Internal to src/kanji.
#pragma once

#include <array>
#include <cstdint>

#include "kanji/cp932_unicode_tables.h"

namespace kestrel::mapping {

// Valid cells of each JIS X 0208 row, as pairs of first and last cell. Rows 16-46 and
// 48-83 are full; 9-15 and 85-94 are empty. Row 3 also admits cell 64 and row 7 cells
// 82-91: code page 932 has no characters there, so they still end in no mapping.
struct CellSpan {
  uint8_t row, first, last;
};
inline constexpr CellSpan kCellSpans[] = {
    {1, 1, 94},  {2, 1, 14},  {2, 26, 33}, {2, 42, 48}, {2, 60, 74}, {2, 82, 89}, {2, 94, 94},
    {3, 16, 25}, {3, 33, 58}, {3, 64, 90}, {4, 1, 83},  {5, 1, 86},  {6, 1, 24},  {6, 33, 56},
    {7, 1, 33},  {7, 49, 91}, {8, 1, 32},  {47, 1, 51}, {84, 1, 6},
};

// validCell[row][cell] for row and cell 0..95 (0 and 95 never valid).
inline constexpr auto kValidCell = [] {
  std::array<std::array<bool, 96>, 96> valid{};
  for (int row = 16; row <= 83; ++row)
    if (row != 47)
      for (int cell = 1; cell <= 94; ++cell) valid[row][cell] = true;
  for (const CellSpan& s : kCellSpans)
    for (int cell = s.first; cell <= s.last; ++cell) valid[s.row][cell] = true;
  return valid;
}();

// Row and cell from the low seven bits of each byte, minus 0x20.
inline bool isJis0208(uint16_t jis) {
  const int row = ((jis >> 8) & 0x7F) - 0x20;
  const int cell = (jis & 0x7F) - 0x20;
  return row >= 1 && row <= 94 && cell >= 1 && cell <= 94 && kValidCell[row][cell];
}

// The standard relation between JIS row/cell and Shift-JIS. Row and cell outside 1-94
// give 0.
inline uint16_t jisToSjis(uint16_t jis) {
  const int row = ((jis >> 8) & 0x7F) - 0x20;
  const int cell = (jis & 0x7F) - 0x20;
  if (row < 1 || row > 94 || cell < 1 || cell > 94) return 0;
  const int lead = (row - 1) / 2 + (row <= 62 ? 0x81 : 0xC1);
  int trail;
  if (row & 1) trail = cell + (cell <= 63 ? 0x3F : 0x40);
  else trail = cell + 0x9E;
  return uint16_t(lead << 8 | trail);
}

// 0 unless the code is a Shift-JIS form of a valid JIS X 0208 code. Lead bytes 0xA0-0xDF
// (single-byte katakana) and trail bytes outside 0x40-0x7E and 0x80-0xFC are refused
// first: the arithmetic would fold them onto other codes (0xC140 onto 0x8140, trail 0x7F
// onto 0x80, trail bytes below 0x40 onto cells with the top bit set).
inline uint16_t sjisToJis(uint16_t sjis) {
  if (sjis < 0x8140 || sjis > 0xEFFC) return 0;
  const int lead = sjis >> 8;
  const int trail = sjis & 0xFF;
  if ((lead >= 0xA0 && lead <= 0xDF) || trail < 0x40 || trail == 0x7F || trail > 0xFC) return 0;
  const int adjust = trail < 0x9F ? 1 : 0;
  const int base = lead < 0xA0 ? 0x70 : 0xB0;
  const int sub = trail >= 0x9F ? 0x7E : (trail >= 0x80 ? 0x20 : 0x1F);
  const int jis = ((lead - base) * 2 - adjust) * 256 + trail - sub;
  if (jis <= 0 || jis > 0xFFFF || !isJis0208(uint16_t(jis))) return 0;
  return uint16_t(jis);
}

// Code page 932 decodes the Shift-JIS bytes 0x5C and 0x7E as ASCII and the JIS X 0208
// symbols below to compatibility forms; the JIS standards read them as YEN SIGN, OVERLINE
// and the characters on the right.
inline uint16_t remapFromCp932(uint16_t u) {
  switch (u) {
    case 0x005C: return 0x00A5;
    case 0x007E: return 0x203E;
    case 0xFF3C: return 0x005C;
    case 0xFF5E: return 0x301C;
    case 0x2225: return 0x2016;
    case 0xFF0D: return 0x2212;
    case 0xFFE0: return 0x00A2;
    case 0xFFE1: return 0x00A3;
    case 0xFFE2: return 0x00AC;
    default: return u;
  }
}

// The way back; U+005C itself stays (it is the Shift-JIS byte 0x5C).
inline uint16_t remapToCp932(uint16_t u) {
  switch (u) {
    case 0x00A5: return 0x005C;
    case 0x203E: return 0x007E;
    case 0x301C: return 0xFF5E;
    case 0x2016: return 0x2225;
    case 0x2212: return 0xFF0D;
    case 0x00A2: return 0xFFE0;
    case 0x00A3: return 0xFFE1;
    case 0x00AC: return 0xFFE2;
    default: return u;
  }
}

// The code page 932 tables hold the whole code page; the mapping below narrows them to
// the JIS X 0208 rows by refusing every double-byte code that sjisToJis does not take,
// on the way in and on the way out. The code page's extra encode entries (the JIS forms
// U+2016, U+2212, U+301C, U+00A2, U+00A3, U+00AC) are never looked up here: the
// remapping has already turned them into their code page 932 forms.
inline int32_t sjisToUnicode(uint16_t code) {
  if (code >= 0x100 && sjisToJis(code) == 0) return -1;
  const uint16_t u = cp932::decodeWhole(code);
  if (u == 0 && code != 0) return -1;
  return remapFromCp932(u);
}

inline int32_t unicodeToSjis(uint16_t unicode) {
  const uint16_t u = remapToCp932(unicode);
  const uint16_t code = cp932::encodeWhole(u);
  if (code == 0 && u != 0) return -1;
  if (code >= 0x100 && sjisToJis(code) == 0) return -1;
  return code;
}

inline int32_t unicodeToJis0208(uint16_t unicode) {
  const uint16_t u = unicode == 0x005C ? 0xFF3C : remapToCp932(unicode);
  const uint16_t code = cp932::encodeWhole(u);
  if (code < 0x100) return -1;
  const uint16_t jis = sjisToJis(code);
  return jis ? int32_t(jis) : -1;
}

inline int32_t unicodeToHalfWidth(uint16_t unicode) {
  switch (unicode) {
    case 0x005C:
    case 0x007E: return -1;
    case 0x00A5: return 0x5C;
    case 0x203E: return 0x7E;
    default: break;
  }
  if (unicode < 0x80) return unicode;
  const uint16_t code = cp932::encodeWhole(unicode);
  if (code >= 0xA0 && code <= 0xDF) return code;
  return -1;
}

}  // namespace kestrel::mapping
