// Derivation of the direct tables from the character mapping.
#include "kanji/kanji_direct_tables.h"

#include <memory>

#include "kanji/kanji_mapping_inline.h"

namespace kestrel::direct {

namespace {

int32_t packed(int32_t code, bool twoBytes) { return twoBytes ? (kTwoBytes | code) : code; }

// Encoding steps as the converter defines them, for one Unicode character.
int32_t encodeEuc(int32_t u) {
  if (u < 0) return kNone;
  if (u < 0x80) return u;
  const int32_t jis = mapping::unicodeToJis0208(uint16_t(u));
  if (jis >= 0) return packed(jis | 0x8080, true);
  const int32_t k = mapping::unicodeToHalfWidth(uint16_t(u));
  if (k >= 0x80) return packed(0x8E00 | k, true);
  return kNone;
}

int32_t encodeSjis(int32_t u) {
  if (u < 0) return kNone;
  const int32_t code = mapping::unicodeToSjis(uint16_t(u));
  if (code < 0) return kNone;
  return packed(code, code >= 0x100);
}

std::unique_ptr<Tables> build() {
  auto t = std::make_unique<Tables>();
  for (int b = 0; b < 256; ++b) {
    t->sjisSingleToEuc[b] = isSjisLead(b) ? kNone : encodeEuc(mapping::sjisToUnicode(uint16_t(b)));
    const bool singleShifted = b < 0x80 || (b >= 0xA0 && b <= 0xDF);
    t->eucSingleShiftToSjis[b] = singleShifted ? encodeSjis(mapping::sjisToUnicode(uint16_t(b))) : kNone;
  }
  for (int lead = 0; lead < 256; ++lead) {
    if (!isSjisLead(lead)) continue;
    for (int trail = 0; trail < 256; ++trail)
      t->sjisDoubleToEuc[sjisLeadIndex(lead) * 256 + trail] =
          encodeEuc(mapping::sjisToUnicode(uint16_t(lead << 8 | trail)));
  }
  for (int first = 0; first < 128; ++first) {
    for (int second = 0; second < 128; ++second) {
      const uint16_t jis = uint16_t(first << 8 | second);
      t->eucDoubleToSjis[first << 7 | second] =
          mapping::isJis0208(jis) ? encodeSjis(mapping::sjisToUnicode(mapping::jisToSjis(jis))) : kNone;
    }
  }
  return t;
}

}  // namespace

const Tables& tables() {
  static const std::unique_ptr<Tables> instance = build();
  return *instance;
}

}  // namespace kestrel::direct
