// Direct tables for the converter's hot loops: the output of one whole character, decoded
// and encoded, looked up in one step. They are derived once, on first use, by running
// every input code through the character mapping (kanji_mapping_inline.h), so they give
// exactly what the step by step path gives; they only save its per-character work.
//
// Built once (thread-safe initialisation), then read-only and shared. Internal to
// src/kanji.
#pragma once

#include <cstdint>

namespace kestrel::direct {

// One character's output: kNone when it cannot be decoded or encoded; otherwise the
// bytes, high byte first, with kTwoBytes set when there are two.
constexpr int32_t kNone = -1;
constexpr int32_t kTwoBytes = 0x10000;

// Shift-JIS lead bytes 0x81-0x9F and 0xE0-0xFC as 0..59.
inline bool isSjisLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline int sjisLeadIndex(int b) { return b <= 0x9F ? b - 0x81 : b - 0xE0 + 31; }

struct Tables {
  int32_t sjisSingleToEuc[256];      // a Shift-JIS byte that is not a lead byte
  int32_t sjisDoubleToEuc[60 * 256];  // [sjisLeadIndex(lead) * 256 + trail]
  int32_t eucDoubleToSjis[128 * 128];  // [(first & 0x7F) << 7 | (second & 0x7F)], first >= 0x80
  int32_t eucSingleShiftToSjis[256];  // the byte after 0x8E (not 0x8E or 0x8F)
};

const Tables& tables();

}  // namespace kestrel::direct
