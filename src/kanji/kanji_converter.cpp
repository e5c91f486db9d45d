// The conversion loop: decode one character of the source code into Unicode, encode it in
// the destination code, until the input ends or a step fails. The loops serve both the
// memory and the file form; the byte source and sink are template parameters so that the
// per-byte calls inline into the loop. Between two codes the loops take each character's
// whole conversion from the direct tables (derived from the same mappings); from UTF-8
// they decode the character and look its code up by Unicode page. A conversion within
// Shift-JIS or EUC-JP (a validity check) goes step by step.
#include "kanji/kanji_converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kanji/kanji_direct_tables.h"
#include "kanji/kanji_mapping_inline.h"
#include "platform/file_system.h"

namespace kestrel {

namespace {

// What a decoding step gives besides a character.
constexpr int32_t kEndOfInput = -10;
constexpr int32_t kCutCharacter = -11;
constexpr int32_t kUndecodable = -12;

struct BufferSource {
  const uint8_t* next;
  const uint8_t* end;
  const uint8_t* start;
  int get() { return next < end ? *next++ : -1; }
  int64_t offset() const { return next - start; }
};

struct BufferSink {
  uint8_t* next;
  uint8_t* end;  // the documented capacity (kanjiOutputCapacity); put() relies on it
  bool put(uint8_t b) {
    *next++ = b;
    return true;
  }
};

// Files are read and written a block at a time through the converter's own buffers, so
// that the per-byte calls cost no more than on memory buffers.
constexpr int kFileBlock = 64 * 1024;

// Input: File, or DescriptorInput below (read gives the bytes read, 0 at the end, -1 on
// an error).
template <class Input>
struct BlockSource {
  Input& file;
  std::unique_ptr<uint8_t[]> block{new uint8_t[kFileBlock]};
  const uint8_t* next = block.get();
  const uint8_t* end = block.get();
  int64_t blockStart = 0;  // input offset of block[0]
  bool ended = false;
  int get() { return next < end ? *next++ : refill(); }
  int refill() {
    if (ended) return -1;
    blockStart += end - block.get();
    next = end = block.get();
    const int n = file.read(block.get(), kFileBlock);  // -1 (an error) ends it too: see failed()
    if (n <= 0) {
      ended = true;
      return -1;
    }
    end = next + n;
    return *next++;
  }
  int64_t offset() const { return blockStart + (next - block.get()); }
};

// Output: File, or DescriptorOutput below (write gives false on an error).
template <class Output>
struct BlockSink {
  Output& file;
  std::unique_ptr<uint8_t[]> block{new uint8_t[kFileBlock]};
  uint8_t* next = block.get();
  uint8_t* const end = block.get() + kFileBlock;
  bool failed = false;
  bool put(uint8_t b) {
    if (next == end && !flush()) return false;
    *next++ = b;
    return true;
  }
  bool flush() {
    if (failed) return false;
    const int n = int(next - block.get());
    next = block.get();
    if (n > 0 && !file.write(block.get(), n)) failed = true;
    return !failed;
  }
};

using FileSource = BlockSource<File>;
using FileSink = BlockSink<File>;

// An open descriptor (a pipe, a terminal, a file), read to its end; `error` keeps the
// errno of a failed read.
struct DescriptorInput {
  int fd;
  int error = 0;
  int read(uint8_t* buffer, int count) {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size_t(count));
      if (n >= 0) return int(n);
      if (errno == EINTR) continue;
      error = errno;
      return -1;
    }
  }
};

struct DescriptorOutput {
  int fd;
  int error = 0;
  bool write(const uint8_t* data, int count) {
    while (count > 0) {
      const ssize_t n = ::write(fd, data, size_t(count));
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      data += n;
      count -= int(n);
    }
    return true;
  }
};

template <class Source>
inline int32_t decodeShiftJis(Source& in, int64_t& start) {
  start = in.offset();
  const int b = in.get();
  if (b < 0) return kEndOfInput;
  uint16_t code = uint16_t(b);
  if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
    const int t = in.get();
    if (t < 0) return kCutCharacter;
    code = uint16_t(b << 8 | t);
  }
  const int32_t u = mapping::sjisToUnicode(code);
  return u < 0 ? kUndecodable : u;
}

template <class Source>
inline int32_t decodeEucJp(Source& in, int64_t& start) {
  bool pending8E = false;
  bool pending8F = false;
  start = in.offset();
  for (;;) {
    const int b = in.get();
    if (b < 0) return pending8E || pending8F ? kCutCharacter : kEndOfInput;
    if (b == 0x8E || b == 0x8F) {
      // A repeated prefix replaces the one before it.
      pending8E = b == 0x8E;
      pending8F = b == 0x8F;
      continue;
    }
    if (pending8E) {
      // Single-shift 2: a half-width byte; an ASCII byte after it is taken as well.
      if (b >= 0x80 && (b < 0xA0 || b > 0xDF)) return kUndecodable;
      const int32_t u = mapping::sjisToUnicode(uint16_t(b));
      return u < 0 ? kUndecodable : u;
    }
    if (pending8F) {
      // Single-shift 3: JIS X 0212, which code page 932 does not hold.
      if (in.get() < 0) return kCutCharacter;
      return kUndecodable;
    }
    if (b >= 0x80) {
      const int t = in.get();
      if (t < 0) return kCutCharacter;
      // The second byte's top bit is not checked: only its low seven bits count.
      const uint16_t jis = uint16_t(b << 8 | t);
      if (!mapping::isJis0208(jis)) return kUndecodable;
      const int32_t u = mapping::sjisToUnicode(mapping::jisToSjis(jis));
      return u < 0 ? kUndecodable : u;
    }
    return b;  // ASCII stands for itself, with no remapping
  }
}

// 0 written, 1 cannot encode, 2 the sink refused a byte.
template <class Sink>
inline int encodeShiftJis(Sink& out, uint16_t u) {
  const int32_t code = mapping::unicodeToSjis(u);
  if (code < 0) return 1;
  if (code < 0x100) return out.put(uint8_t(code)) ? 0 : 2;
  return out.put(uint8_t(code >> 8)) && out.put(uint8_t(code)) ? 0 : 2;
}

template <class Sink>
inline int encodeEucJp(Sink& out, uint16_t u) {
  if (u < 0x80) return out.put(uint8_t(u)) ? 0 : 2;
  const int32_t jis = mapping::unicodeToJis0208(u);
  if (jis >= 0) return out.put(uint8_t(jis >> 8 | 0x80)) && out.put(uint8_t(jis | 0x80)) ? 0 : 2;
  const int32_t k = mapping::unicodeToHalfWidth(u);
  if (k >= 0x80) return out.put(0x8E) && out.put(uint8_t(k)) ? 0 : 2;
  return 1;
}

template <class Source, class Sink, bool FromEuc, bool ToEuc>
int convertLoop(Source& in, Sink& out, int64_t& failureOffset) {
  int64_t start = 0;
  for (;;) {
    const int32_t u = FromEuc ? decodeEucJp(in, start) : decodeShiftJis(in, start);
    if (u < 0) {
      if (u == kEndOfInput) return kKanjiOk;
      failureOffset = start;
      return u == kCutCharacter ? kKanjiTruncated : kKanjiFailed;
    }
    const int step = ToEuc ? encodeEucJp(out, uint16_t(u)) : encodeShiftJis(out, uint16_t(u));
    if (step != 0) {
      failureOffset = step == 1 ? start : -1;
      return kKanjiFailed;
    }
  }
}

// 0 written, 2 the sink refused a byte.
template <class Sink>
inline int put(Sink& out, int32_t packed) {
  const int count = packed >> 24;
  if (count == 3 && !out.put(uint8_t(packed >> 16))) return 2;
  if (count >= 2 && !out.put(uint8_t(packed >> 8))) return 2;
  return out.put(uint8_t(packed)) ? 0 : 2;
}

// A character's packed output at q, which has room for three bytes.
inline void writePacked(uint8_t*& q, int32_t packed) {
  const int count = packed >> 24;
  if (count == 3) *q++ = uint8_t(packed >> 16);
  if (count >= 2) *q++ = uint8_t(packed >> 8);
  *q++ = uint8_t(packed);
}

// How many characters of at most two bytes in and three out fit in both blocks, with the
// second byte of the last one inside the input: the fast paths check their bounds once
// per run of this many instead of once per byte.
inline ptrdiff_t stepsInBlocks(const uint8_t* p, const uint8_t* inEnd, const uint8_t* q,
                               const uint8_t* outEnd) {
  return std::min(inEnd - p - 1, (outEnd - q) / 3);
}

// The Shift-JIS loop's fast path: whole characters with a form, the block pointers held
// in registers. It stops before anything the step below must look at (a character
// without a form, the end of a block).
inline void shiftJisFastRun(const uint8_t*& p, const uint8_t* inEnd, uint8_t*& q,
                            const uint8_t* outEnd, const int32_t* single, const int32_t* double_) {
  for (ptrdiff_t steps; (steps = stepsInBlocks(p, inEnd, q, outEnd)) > 0;) {
    for (const uint8_t* const limit = p + steps; p < limit;) {
      const int b = p[0];
      const bool lead = direct::isLead(b);
      const int32_t packed = lead ? double_[direct::leadIndex(b) * 256 + p[1]] : single[b];
      if (packed < 0) return;
      writePacked(q, packed);
      p += lead ? 2 : 1;
    }
  }
}

// The EUC-JP loop's fast path, as the Shift-JIS one: ASCII, two-byte characters and
// half-width katakana after one single shift; JIS X 0212 and repeated shifts go through
// the step below.
inline void eucJpFastRun(const uint8_t*& p, const uint8_t* inEnd, uint8_t*& q,
                         const uint8_t* outEnd, const int32_t* double_,
                         const int32_t* singleShift) {
  for (ptrdiff_t steps; (steps = stepsInBlocks(p, inEnd, q, outEnd)) > 0;) {
    for (const uint8_t* const limit = p + steps; p < limit;) {
      const int b = p[0];
      if (b < 0x80) {
        *q++ = uint8_t(b);
        ++p;
        continue;
      }
      const int second = p[1];
      int32_t packed;
      if (b == 0x8E && second != 0x8E && second != 0x8F) {
        packed = singleShift[second];
      } else if (b != 0x8E && b != 0x8F) {
        packed = double_[(b & 0x7F) << 7 | (second & 0x7F)];
      } else {
        return;
      }
      if (packed < 0) return;
      writePacked(q, packed);
      p += 2;
    }
  }
}

// Shift-JIS into the code of the tables, each character's decoding and encoding taken
// from the direct tables in one lookup.
template <class Source, class Sink>
int shiftJisTo(Source& in, Sink& out, int64_t& failureOffset, const int32_t* single,
               const int32_t* double_) {
  for (;;) {
    const uint8_t* p = in.next;
    uint8_t* q = out.next;
    shiftJisFastRun(p, in.end, q, out.end, single, double_);
    in.next = p;
    out.next = q;

    const int64_t start = in.offset();
    const int b = in.get();
    if (b < 0) return kKanjiOk;
    int32_t packed;
    if (direct::isLead(b)) {
      const int trail = in.get();
      if (trail < 0) {
        failureOffset = start;
        return kKanjiTruncated;
      }
      packed = double_[direct::leadIndex(b) * 256 + trail];
    } else {
      packed = single[b];
    }
    if (packed < 0) {
      failureOffset = start;
      return kKanjiFailed;
    }
    if (put(out, packed) != 0)
      return kKanjiFailed;  // failureOffset stays -1: not the input's fault
  }
}

// EUC-JP into the code of the tables.
template <class Source, class Sink>
int eucJpTo(Source& in, Sink& out, int64_t& failureOffset, const int32_t* double_,
            const int32_t* singleShift) {
  for (;;) {
    const uint8_t* p = in.next;
    uint8_t* q = out.next;
    eucJpFastRun(p, in.end, q, out.end, double_, singleShift);
    in.next = p;
    out.next = q;

    const int64_t start = in.offset();
    int b = in.get();
    if (b < 0) return kKanjiOk;
    int32_t packed;
    if (b < 0x80) {
      packed = direct::pack(1, uint32_t(b));  // ASCII stands for itself in every code
    } else if (b != 0x8E && b != 0x8F) {
      const int second = in.get();
      if (second < 0) {
        failureOffset = start;
        return kKanjiTruncated;
      }
      packed = double_[(b & 0x7F) << 7 | (second & 0x7F)];
    } else {
      // Single shifts; a repeated prefix replaces the one before it.
      int prefix = b;
      while ((b = in.get()) == 0x8E || b == 0x8F) prefix = b;
      if (b < 0) {
        failureOffset = start;
        return kKanjiTruncated;
      }
      if (prefix == 0x8E) {
        packed = singleShift[b];
      } else {
        // JIS X 0212, which code page 932 does not hold: its second byte, then failure.
        failureOffset = start;
        return in.get() < 0 ? kKanjiTruncated : kKanjiFailed;
      }
    }
    if (packed < 0) {
      failureOffset = start;
      return kKanjiFailed;
    }
    if (put(out, packed) != 0) return kKanjiFailed;
  }
}

// One well-formed UTF-8 character, kEndOfInput, kCutCharacter (the input ended inside a
// sequence that was well-formed so far) or kUndecodable.
inline bool isContinuation(int c) { return (c & 0xC0) == 0x80; }  // false for -1 too

template <class Source>
inline int32_t decodeUtf8(Source& in) {
  const int b = in.get();
  if (b < 0x80) return b < 0 ? kEndOfInput : b;
  if (b >= 0xE0 && b < 0xF0) {
    // Three bytes, the form of all kana and kanji: the second byte's range depends on the
    // first (no overlong forms after 0xE0, no surrogates after 0xED).
    const int c1 = in.get();
    if (c1 < 0) return kCutCharacter;
    if (!isContinuation(c1) || (b == 0xE0 && c1 < 0xA0) || (b == 0xED && c1 > 0x9F))
      return kUndecodable;
    const int c2 = in.get();
    if (c2 < 0) return kCutCharacter;
    if (!isContinuation(c2)) return kUndecodable;
    return (b & 0x0F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F);
  }
  if (b >= 0xC2 && b < 0xE0) {
    const int c1 = in.get();
    if (c1 < 0) return kCutCharacter;
    if (!isContinuation(c1)) return kUndecodable;
    return (b & 0x1F) << 6 | (c1 & 0x3F);
  }
  if (b >= 0xF0 && b < 0xF5) {
    int32_t cp = b & 0x07;
    int low = b == 0xF0 ? 0x90 : 0x80,
        high = b == 0xF4 ? 0x8F : 0xBF;  // no overlong, none above U+10FFFF
    for (int i = 0; i < 3; ++i) {
      const int c = in.get();
      if (c < 0) return kCutCharacter;
      if (c < low || c > high) return kUndecodable;
      low = 0x80, high = 0xBF;
      cp = cp << 6 | (c & 0x3F);
    }
    return cp;
  }
  return kUndecodable;  // a continuation byte, an overlong lead (0xC0, 0xC1), or 0xF5-0xFF
}

constexpr int32_t kByteOrderMark = 0xFEFF;

// Bit k set: the code points k * 2048 to k * 2048 + 2047 may come as three bytes of UTF-8
// (not block 0, overlong; not block 27, the surrogates).
constexpr uint32_t kWellFormedThreeByteBlocks = ~uint32_t(1) & ~(uint32_t(1) << (0xD800 >> 11));

// p[0] in the low byte to p[2] above it, whatever the machine's byte order; reads p[3].
inline uint32_t threeBytesAt(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// The converter's fast path: ASCII and three-byte characters with at least one more
// byte after them inside the input block, with room for their output. It stops at
// anything else (the end of a block, other lengths, overlong forms and surrogates, a
// character without a form), which the caller takes one character at a time.
template <class Encode>
inline void utf8FastRun(const uint8_t*& p, const uint8_t* inEnd, uint8_t*& q, const uint8_t* outEnd,
                        Encode encode) {
  for (;;) {
    // Each character takes at least one byte and gives at most two: this many stay
    // inside both blocks without a check per character.
    const ptrdiff_t steps = std::min(inEnd - p - 3, (outEnd - q) / 2);
    if (steps <= 0) return;
    for (const uint8_t* const limit = p + steps; p < limit;) {
      const int b = p[0];
      if (b < 0x80) {
        *q++ = uint8_t(b);
        ++p;
        continue;
      }
      // The character's three bytes in one load and one compare: a lead 0xE0-0xEF and
      // two continuation bytes. (The fourth byte loaded is never looked at.)
      const uint32_t bytes = threeBytesAt(p);
      if ((bytes & 0xC0C0F0) != 0x8080E0) return;
      const uint32_t u = (bytes & 0x0F) << 12 | (bytes >> 8 & 0x3F) << 6 | (bytes >> 16 & 0x3F);
      // What the lead alone does not rule out: overlong forms (below U+0800) and
      // surrogates (U+D800-U+DFFF), one bit per 2048 code points.
      if ((kWellFormedThreeByteBlocks >> (u >> 11) & 1) == 0) return;
      const int32_t packed = encode(uint16_t(u));
      if (packed < 0) return;
      if (packed >> 24 == 2) *q++ = uint8_t(packed >> 8);
      *q++ = uint8_t(packed);
      p += 3;
    }
  }
}

// UTF-8 into Shift-JIS or EUC-JP; `encode` gives a Basic Multilingual Plane character's
// packed output or kNone. replacement: the byte for a character without a form, or -1 to
// fail on it.
template <class Source, class Sink, class Encode>
int utf8To(Source& in, Sink& out, int64_t& failureOffset, int replacement, Encode encode) {
  for (;;) {
    // Fast path first, with the block pointers held in registers; then one character
    // through the step below.
    const uint8_t* p = in.next;
    uint8_t* q = out.next;
    utf8FastRun(p, in.end, q, out.end, encode);
    in.next = p;
    out.next = q;

    const int64_t start = in.offset();
    const int32_t u = decodeUtf8(in);
    int32_t packed;
    if (u < 0x80) {
      if (u == kEndOfInput) return kKanjiOk;
      if (u < 0) {
        failureOffset = start;
        return u == kCutCharacter ? kKanjiTruncated : kKanjiFailed;
      }
      packed = direct::pack(1, uint32_t(u));
    } else {
      if (u == kByteOrderMark && start == 0) continue;
      packed = u <= 0xFFFF ? encode(uint16_t(u)) : direct::kNone;
      if (packed < 0) {
        if (replacement < 0) {
          failureOffset = start;
          return kKanjiFailed;
        }
        packed = direct::pack(1, uint32_t(replacement));
      }
    }
    if (put(out, packed) != 0) return kKanjiFailed;
  }
}

// UTF-8 checked and copied.
template <class Source, class Sink>
int utf8ToUtf8(Source& in, Sink& out, int64_t& failureOffset) {
  for (;;) {
    const int64_t start = in.offset();
    const int32_t u = decodeUtf8(in);
    if (u < 0) {
      if (u == kEndOfInput) return kKanjiOk;
      failureOffset = start;
      return u == kCutCharacter ? kKanjiTruncated : kKanjiFailed;
    }
    bool written;
    if (u < 0x80) {
      written = out.put(uint8_t(u));
    } else if (u < 0x800) {
      written = out.put(uint8_t(0xC0 | u >> 6)) && out.put(uint8_t(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
      written = out.put(uint8_t(0xE0 | u >> 12)) && out.put(uint8_t(0x80 | (u >> 6 & 0x3F))) &&
                out.put(uint8_t(0x80 | (u & 0x3F)));
    } else {
      written = out.put(uint8_t(0xF0 | u >> 18)) && out.put(uint8_t(0x80 | (u >> 12 & 0x3F))) &&
                out.put(uint8_t(0x80 | (u >> 6 & 0x3F))) && out.put(uint8_t(0x80 | (u & 0x3F)));
    }
    if (!written) return kKanjiFailed;
  }
}

template <class Source, class Sink>
int convertAny(KanjiCode from, KanjiCode to, Source& in, Sink& out, int64_t& failureOffset,
               int replacement) {
  // UTF-8 to UTF-8 (a check of a name, mostly) needs no tables: they are built at their
  // first use, which takes milliseconds.
  if (from == Utf8 && to == Utf8) return utf8ToUtf8(in, out, failureOffset);
  const direct::Tables& t = direct::tables();
  if (from == Utf8) {
    if (to == EucJp) {
      return utf8To(in, out, failureOffset, replacement, [&t](uint16_t u) {
        const uint16_t euc = t.unicodeToEuc[u >> 8][u & 0xFF];
        return euc == 0 ? direct::kNone : direct::pack(euc < 0x100 ? 1 : 2, euc);
      });
    }
    return utf8To(in, out, failureOffset, replacement, [](uint16_t u) {
      const uint16_t code = cp932::encodeWhole(u);
      return code == 0 ? direct::kNone : direct::pack(code < 0x100 ? 1 : 2, code);
    });
  }
  if (from == EucJp) {
    if (to == EucJp) return convertLoop<Source, Sink, true, true>(in, out, failureOffset);
    return to == Utf8 ? eucJpTo(in, out, failureOffset, t.eucDoubleToUtf8, t.eucSingleShiftToUtf8)
                      : eucJpTo(in, out, failureOffset, t.eucDoubleToSjis, t.eucSingleShiftToSjis);
  }
  if (to == EucJp) return shiftJisTo(in, out, failureOffset, t.sjisSingleToEuc, t.sjisDoubleToEuc);
  if (to == Utf8) return shiftJisTo(in, out, failureOffset, t.sjisSingleToUtf8, t.sjisDoubleToUtf8);
  return convertLoop<Source, Sink, false, false>(in, out, failureOffset);
}

// True when both paths name one existing host file (through links or not).
bool sameFile(const FileSystem& fs, const std::string& a, const std::string& b) {
  if (!fs.contains(a) || !fs.contains(b)) return false;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

const char* kanjiCodeName(KanjiCode code) {
  switch (code) {
    case EucJp: return "euc-jp";
    case Utf8: return "utf-8";
    default: return "shift-jis";
  }
}

namespace {

// name in any letter case against a lower-case known name.
bool sameName(std::string_view name, std::string_view known) {
  return name.size() == known.size() &&
         std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

bool parseKanjiCode(std::string_view name, KanjiCode& code) {
  for (const KanjiCode c : {ShiftJis, EucJp, Utf8}) {
    if (sameName(name, kanjiCodeName(c))) {
      code = c;
      return true;
    }
  }
  return false;
}

bool parseKanjiCodeAlias(std::string_view name, KanjiCode& code) {
  static const struct {
    const char* name;
    KanjiCode code;
  } kAliases[] = {
      {"sjis", ShiftJis},        {"shift_jis", ShiftJis}, {"cp932", ShiftJis}, {"ms932", ShiftJis},
      {"windows-31j", ShiftJis}, {"eucjp", EucJp},        {"euc_jp", EucJp},   {"utf8", Utf8},
  };
  if (parseKanjiCode(name, code)) return true;
  for (const auto& alias : kAliases) {
    if (sameName(name, alias.name)) {
      code = alias.code;
      return true;
    }
  }
  return false;
}

size_t kanjiOutputCapacity(KanjiCode from, KanjiCode to, size_t inputLength) {
  return inputLength * (to == Utf8 && from != Utf8 ? 3 : 2);
}

int KanjiConverter::convertBuffer(KanjiCode from, KanjiCode to, const uint8_t* input,
                                  uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
  return convertInMemory(from, to, input, inputLength, output, outputLength, -1);
}

int KanjiConverter::convertBufferReplacing(KanjiCode from, KanjiCode to, const uint8_t* input,
                                           uint32_t inputLength, uint8_t* output,
                                           uint32_t* outputLength, uint8_t replacement) {
  return convertInMemory(from, to, input, inputLength, output, outputLength, replacement);
}

int KanjiConverter::convertInMemory(KanjiCode from, KanjiCode to, const uint8_t* input,
                                    uint32_t inputLength, uint8_t* output, uint32_t* outputLength,
                                    int replacement) {
  failureOffset_ = -1;
  failure_ = KanjiFailure::None;
  BufferSource in{input, input + inputLength, input};
  BufferSink out{output, output + kanjiOutputCapacity(from, to, inputLength)};
  const int result = convertAny(from, to, in, out, failureOffset_, replacement);
  if (outputLength) *outputLength = uint32_t(out.next - output);
  if (result != kKanjiOk)
    failure_ = result == kKanjiTruncated ? KanjiFailure::CutCharacter : KanjiFailure::Character;
  return result;
}

int KanjiConverter::convertString(KanjiCode from, KanjiCode to, std::string_view input,
                                  std::string& output) {
  output.resize(kanjiOutputCapacity(from, to, input.size()));
  uint32_t length = 0;
  const int result =
      convertBuffer(from, to, reinterpret_cast<const uint8_t*>(input.data()),
                    uint32_t(input.size()), reinterpret_cast<uint8_t*>(output.data()), &length);
  output.resize(length);
  return result;
}

int KanjiConverter::convertFile(const FileSystem& fs, KanjiCode from, KanjiCode to,
                                const std::string& inputPath, const std::string& outputPath) {
  failureOffset_ = -1;
  failure_ = KanjiFailure::None;
  fileError_.clear();
  std::unique_ptr<File> input = fs.open(inputPath, FileSystem::OpenMode::Read, fileError_);
  if (!input) {
    failure_ = KanjiFailure::OpenInput;
    return kKanjiFailed;
  }
  // Creating the output would truncate the input before a byte of it was read.
  if (sameFile(fs, inputPath, outputPath)) {
    failure_ = KanjiFailure::SameFile;
    return kKanjiFailed;
  }
  std::unique_ptr<File> output =
      fs.open(outputPath, FileSystem::OpenMode::CreateTruncate, fileError_);
  if (!output) {
    failure_ = KanjiFailure::CreateOutput;
    return kKanjiFailed;  // the input closes with its object
  }
  FileSource in{*input};
  FileSink out{*output};
  int result = convertAny(from, to, in, out, failureOffset_, -1);
  // A read error looks like the end of the input to the loop: tell them apart here.
  const bool readFailed = input->failed();
  if (readFailed) fileError_ = input->error();
  input->close();
  const bool flushed = out.flush();
  const bool written = output->close() && flushed;
  if (readFailed) {
    failureOffset_ = -1;
    failure_ = KanjiFailure::Read;
    return kKanjiFailed;
  }
  if (result == kKanjiFailed && failureOffset_ < 0) {
    failure_ = KanjiFailure::Write;
    fileError_ = output->error();
  } else if (result != kKanjiOk) {
    failure_ = result == kKanjiTruncated ? KanjiFailure::CutCharacter : KanjiFailure::Character;
  } else if (!written) {
    result = kKanjiFailed;
    failure_ = KanjiFailure::Write;
    fileError_ = output->error();
  }
  return result;
}

int KanjiConverter::convertStream(KanjiCode from, KanjiCode to, int inputFd, int outputFd) {
  failureOffset_ = -1;
  failure_ = KanjiFailure::None;
  systemError_ = 0;
  DescriptorInput input{inputFd};
  DescriptorOutput output{outputFd};
  BlockSource<DescriptorInput> in{input};
  BlockSink<DescriptorOutput> out{output};
  int result = convertAny(from, to, in, out, failureOffset_, -1);
  const bool flushed = out.flush();
  if (input.error != 0) {
    failureOffset_ = -1;
    failure_ = KanjiFailure::Read;
    systemError_ = input.error;
    return kKanjiFailed;
  }
  if ((result == kKanjiFailed && failureOffset_ < 0) || (result == kKanjiOk && !flushed)) {
    failure_ = KanjiFailure::Write;
    systemError_ = output.error;
    return kKanjiFailed;
  }
  if (result != kKanjiOk)
    failure_ = result == kKanjiTruncated ? KanjiFailure::CutCharacter : KanjiFailure::Character;
  return result;
}

}  // namespace kestrel
