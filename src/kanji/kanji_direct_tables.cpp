// Derivation of the direct tables from the character mapping and the code page tables.
#include "kanji/kanji_direct_tables.h"

#include <algorithm>
#include <memory>

#include "kanji/kanji_mapping_inline.h"

namespace kestrel::direct {

namespace {

// Encoding steps as the converter defines them, for one Unicode character.
int32_t encodeEuc(int32_t u) {
  if (u < 0) return kNone;
  if (u < 0x80) return pack(1, uint32_t(u));
  const int32_t jis = mapping::unicodeToJis0208(uint16_t(u));
  if (jis >= 0) return pack(2, uint32_t(jis | 0x8080));
  const int32_t k = mapping::unicodeToHalfWidth(uint16_t(u));
  if (k >= 0x80) return pack(2, uint32_t(0x8E00 | k));
  return kNone;
}

int32_t encodeSjis(int32_t u) {
  if (u < 0) return kNone;
  const int32_t code = mapping::unicodeToSjis(uint16_t(u));
  if (code < 0) return kNone;
  return pack(code >= 0x100 ? 2 : 1, uint32_t(code));
}

// A Basic Multilingual Plane character in UTF-8.
int32_t encodeUtf8(uint16_t u) {
  if (u < 0x80) return pack(1, u);
  if (u < 0x800) return pack(2, uint32_t(0xC0 | u >> 6) << 8 | (0x80 | (u & 0x3F)));
  return pack(3, uint32_t(0xE0 | u >> 12) << 16 | uint32_t(0x80 | (u >> 6 & 0x3F)) << 8 |
                     (0x80 | (u & 0x3F)));
}

// A Shift-JIS code through the whole code page 932 into UTF-8.
int32_t sjisCodeToUtf8(uint16_t code) {
  if (code == 0) return pack(1, 0);
  const uint16_t u = cp932::decodeWhole(code);
  return u ? encodeUtf8(u) : kNone;
}

// A packed Shift-JIS output (the JIS X 0208 conversion's) into UTF-8.
int32_t sjisOutputToUtf8(int32_t packed) {
  if (packed == kNone) return kNone;
  return sjisCodeToUtf8(uint16_t(packed & 0xFFFF));
}

void buildBetweenJisCodes(Tables& t) {
  for (int b = 0; b < 256; ++b) {
    t.sjisSingleToEuc[b] = isLead(b) ? kNone : encodeEuc(mapping::sjisToUnicode(uint16_t(b)));
    const bool singleShifted = b < 0x80 || (b >= 0xA0 && b <= 0xDF);
    t.eucSingleShiftToSjis[b] =
        singleShifted ? encodeSjis(mapping::sjisToUnicode(uint16_t(b))) : kNone;
  }
  // The Shift-JIS bytes 0x5C and 0x7E read the JIS way are YEN SIGN and OVERLINE, which
  // EUC-JP lacks; in real text they are the backslash of a path or a regular expression
  // and the tilde of a home folder far more often, and the EUC-JP bytes 0x5C and 0x7E
  // come back to them. They are carried through as themselves.
  t.sjisSingleToEuc[0x5C] = pack(1, 0x5C);
  t.sjisSingleToEuc[0x7E] = pack(1, 0x7E);
  for (int lead = 0; lead < 256; ++lead) {
    if (!isLead(lead)) continue;
    for (int trail = 0; trail < 256; ++trail)
      t.sjisDoubleToEuc[leadIndex(lead) * 256 + trail] =
          encodeEuc(mapping::sjisToUnicode(uint16_t(lead << 8 | trail)));
  }
  for (int first = 0; first < 128; ++first) {
    for (int second = 0; second < 128; ++second) {
      const uint16_t jis = uint16_t(first << 8 | second);
      t.eucDoubleToSjis[first << 7 | second] =
          mapping::isJis0208(jis) ? encodeSjis(mapping::sjisToUnicode(mapping::jisToSjis(jis)))
                                  : kNone;
    }
  }
}

void buildToUtf8(Tables& t) {
  for (int b = 0; b < 256; ++b) {
    t.sjisSingleToUtf8[b] = isLead(b) ? kNone : sjisCodeToUtf8(uint16_t(b));
    t.eucSingleShiftToUtf8[b] = sjisOutputToUtf8(t.eucSingleShiftToSjis[b]);
  }
  for (int lead = 0; lead < 256; ++lead) {
    if (!isLead(lead)) continue;
    for (int trail = 0; trail < 256; ++trail)
      t.sjisDoubleToUtf8[leadIndex(lead) * 256 + trail] =
          sjisCodeToUtf8(uint16_t(lead << 8 | trail));
  }
  for (int i = 0; i < 128 * 128; ++i) t.eucDoubleToUtf8[i] = sjisOutputToUtf8(t.eucDoubleToSjis[i]);
}

// UTF-8 -> EUC-JP: the character's Shift-JIS code, then that code's EUC-JP form.
void buildFromUnicodeToEuc(Tables& t) {
  static const std::array<uint16_t, 256> kNoPage{};
  t.eucPages.reserve(256);  // no reallocation: unicodeToEuc points into it
  for (int high = 0; high < 256; ++high) {
    std::array<uint16_t, 256> page{};
    for (int low = 0; low < 256; ++low) {
      const int u = high << 8 | low;
      if (u < 0x80) continue;
      const uint16_t code = cp932::encodeWhole(uint16_t(u));
      if (code == 0) continue;
      const int32_t packed = code < 0x100
                                 ? t.sjisSingleToEuc[code]
                                 : t.sjisDoubleToEuc[leadIndex(code >> 8) * 256 + (code & 0xFF)];
      if (packed != kNone) page[low] = uint16_t(packed & 0xFFFF);
    }
    if (std::all_of(page.begin(), page.end(), [](uint16_t v) { return v == 0; })) {
      t.unicodeToEuc[high] = kNoPage.data();
    } else {
      t.eucPages.push_back(page);
      t.unicodeToEuc[high] = t.eucPages.back().data();
    }
  }
}

std::unique_ptr<Tables> build() {
  auto t = std::make_unique<Tables>();
  buildBetweenJisCodes(*t);
  buildToUtf8(*t);
  buildFromUnicodeToEuc(*t);
  return t;
}

}  // namespace

const Tables& tables() {
  static const std::unique_ptr<Tables> instance = build();
  return *instance;
}

}  // namespace kestrel::direct
