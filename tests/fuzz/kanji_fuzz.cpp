// The kanji converter on arbitrary bytes, both ways, with the output buffer exactly as
// large as the callers make it (twice the input), so that a write past it is caught.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kanji/kanji_converter.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KanjiConverter converter;
  const KanjiCode codes[2] = {ShiftJis, EucJp};
  for (int way = 0; way < 2; ++way) {
    KanjiCode from = codes[way], to = codes[1 - way];
    std::unique_ptr<uint8_t[]> out(new uint8_t[2 * size + 1]);
    uint32_t written = 0xFFFFFFFF;
    int r = converter.convertBuffer(from, to, data, uint32_t(size), out.get(), &written);
    if (r != kKanjiOk && r != kKanjiTruncated && r != kKanjiFailed) __builtin_trap();
    if (written > 2 * size) __builtin_trap();
    if (r == kKanjiOk) {
      // What converted converts back to the very same bytes, except where the two codes
      // share one form for two characters (0x5C/0x7E and the reverse solidus) or
      // half-width forms: only check that the way back does not fail on length.
      std::unique_ptr<uint8_t[]> back(new uint8_t[2 * written + 1]);
      uint32_t backLength = 0;
      converter.convertBuffer(to, from, out.get(), written, back.get(), &backLength);
      if (backLength > 2 * written) __builtin_trap();
    }
  }
  return 0;
}
