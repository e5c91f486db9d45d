// The kanji converter on arbitrary bytes, every way between Shift-JIS, EUC-JP and UTF-8,
// with the output buffer exactly as large as kanjiOutputCapacity says, so that a write
// past it is caught.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kanji/kanji_converter.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KanjiConverter converter;
  const KanjiCode codes[] = {ShiftJis, EucJp, Utf8};
  for (KanjiCode from : codes) {
    for (KanjiCode to : codes) {
      if (from == to) continue;
      const size_t capacity = kanjiOutputCapacity(from, to, size);
      std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
      uint32_t written = 0xFFFFFFFF;
      int r = converter.convertBuffer(from, to, data, uint32_t(size), out.get(), &written);
      if (r != kKanjiOk && r != kKanjiTruncated && r != kKanjiFailed) __builtin_trap();
      if (written > capacity) __builtin_trap();
      if (r == kKanjiOk) {
        // What converted converts back to the very same bytes, except where the codes
        // share one form for two characters (0x5C/0x7E, the reverse solidus, the JIS
        // symbols' Unicode forms) or half-width forms: only check that the way back
        // stays inside its buffer.
        const size_t backCapacity = kanjiOutputCapacity(to, from, written);
        std::unique_ptr<uint8_t[]> back(new uint8_t[backCapacity]);
        uint32_t backLength = 0;
        converter.convertBuffer(to, from, out.get(), written, back.get(), &backLength);
        if (backLength > backCapacity) __builtin_trap();
      }
    }
  }
  return 0;
}
