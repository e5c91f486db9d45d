// The character mapping of the kanji converter: code page 932 narrowed to the JIS X 0208
// rows, with the remapping lists that turn code page 932's Unicode choices into those of
// the JIS standards and back. The bodies live in kanji_mapping_inline.h so that the
// converter's loop can inline them; these are the out-of-line entry points.
#include "kanji/kanji_mapping_inline.h"

namespace kestrel {

bool isJis0208(uint16_t jis) { return mapping::isJis0208(jis); }
uint16_t jisToSjis(uint16_t jis) { return mapping::jisToSjis(jis); }
uint16_t sjisToJis(uint16_t sjis) { return mapping::sjisToJis(sjis); }

bool sjisToUnicode(uint16_t code, uint16_t& unicode) {
  const int32_t u = mapping::sjisToUnicode(code);
  if (u < 0) return false;
  unicode = uint16_t(u);
  return true;
}

bool unicodeToSjis(uint16_t unicode, uint16_t& code) {
  const int32_t c = mapping::unicodeToSjis(unicode);
  if (c < 0) return false;
  code = uint16_t(c);
  return true;
}

bool unicodeToJis0208(uint16_t unicode, uint16_t& jis) {
  const int32_t j = mapping::unicodeToJis0208(unicode);
  if (j < 0) return false;
  jis = uint16_t(j);
  return true;
}

bool unicodeToHalfWidth(uint16_t unicode, uint8_t& byte) {
  const int32_t k = mapping::unicodeToHalfWidth(unicode);
  if (k < 0) return false;
  byte = uint8_t(k);
  return true;
}

}  // namespace kestrel
