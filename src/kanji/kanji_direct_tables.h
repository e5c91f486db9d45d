// Direct tables for the converter's hot loops: the output of one whole character, decoded
// and encoded, looked up in one step. They are derived once, on first use, from the
// character mapping (kanji_mapping_inline.h) and the whole code page 932 tables
// (cp932_unicode_tables.h), so they give exactly what the step by step conversions give,
// except that the Shift-JIS bytes 0x5C and 0x7E reach EUC-JP as themselves; they only
// save their per-character work.
//
// Between Shift-JIS and EUC-JP they hold the JIS X 0208 conversion. With UTF-8 on one
// side, Shift-JIS goes through the whole code page 932, and EUC-JP goes through its
// Shift-JIS conversion and then the same code page: EUC-JP -> UTF-8 is EUC-JP ->
// Shift-JIS -> UTF-8, and UTF-8 -> EUC-JP is UTF-8 -> Shift-JIS -> EUC-JP, except that
// U+005C and U+007E stay the ASCII bytes (the Shift-JIS bytes 0x5C and 0x7E reach EUC-JP
// as themselves too).
//
// Built once (thread-safe initialisation), then read-only and shared. Internal to
// src/kanji.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kanji/cp932_unicode_tables.h"

namespace kestrel::direct {

// One character's output: kNone when it cannot be decoded or encoded; otherwise up to
// three bytes, the first in the highest position, with their count in bits 24 and up.
constexpr int32_t kNone = -1;
constexpr int32_t pack(int count, uint32_t bytes) { return int32_t(uint32_t(count) << 24 | bytes); }

using cp932::isLead;
using cp932::leadIndex;

struct Tables {
  // Shift-JIS and EUC-JP to each other.
  int32_t sjisSingleToEuc[256];        // a Shift-JIS byte that is not a lead byte
  int32_t sjisDoubleToEuc[60 * 256];   // [leadIndex(lead) * 256 + trail]
  int32_t eucDoubleToSjis[128 * 128];  // [(first & 0x7F) << 7 | (second & 0x7F)], first >= 0x80
  int32_t eucSingleShiftToSjis[256];   // the byte after 0x8E (not 0x8E or 0x8F)
  // The same inputs to UTF-8.
  int32_t sjisSingleToUtf8[256];
  int32_t sjisDoubleToUtf8[60 * 256];
  int32_t eucDoubleToUtf8[128 * 128];
  int32_t eucSingleShiftToUtf8[256];
  // Unicode (0x80 and above) -> EUC-JP by page: [u >> 8][u & 0xFF]; 0 none, below 0x100
  // one byte, else two bytes.
  const uint16_t* unicodeToEuc[256];
  std::vector<std::array<uint16_t, 256>> eucPages;  // storage for unicodeToEuc
};

const Tables& tables();

}  // namespace kestrel::direct
