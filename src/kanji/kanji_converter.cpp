// The conversion loop: decode one character of the source code into Unicode, encode it in
// the destination code, until the input ends or a step fails. The loops serve both the
// memory and the file form; the byte source and sink are template parameters so that the
// per-byte calls inline into the loop. Between the two codes the loops take each
// character's whole conversion from the direct tables (derived from the same mapping);
// a conversion within one code (a validity check) goes step by step.
#include "kanji/kanji_converter.h"

#include <sys/stat.h>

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
  bool put(uint8_t b) {
    *next++ = b;
    return true;
  }
};

struct FileSource {
  File& file;
  int64_t consumed = 0;
  int get() {
    const int b = file.readByte();
    if (b >= 0) ++consumed;
    return b;
  }
  int64_t offset() const { return consumed; }
};

struct FileSink {
  File& file;
  bool put(uint8_t b) { return file.writeByte(b); }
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
  if (packed & direct::kTwoBytes) return out.put(uint8_t(packed >> 8)) && out.put(uint8_t(packed)) ? 0 : 2;
  return out.put(uint8_t(packed)) ? 0 : 2;
}

// The two directions between the codes, with each character's decoding and encoding
// taken from the direct tables in one lookup.
template <class Source, class Sink>
int shiftJisToEucJp(Source& in, Sink& out, int64_t& failureOffset) {
  const direct::Tables& t = direct::tables();
  for (;;) {
    const int64_t start = in.offset();
    const int b = in.get();
    if (b < 0) return kKanjiOk;
    int32_t packed;
    if (direct::isSjisLead(b)) {
      const int trail = in.get();
      if (trail < 0) {
        failureOffset = start;
        return kKanjiTruncated;
      }
      packed = t.sjisDoubleToEuc[direct::sjisLeadIndex(b) * 256 + trail];
    } else {
      packed = t.sjisSingleToEuc[b];
    }
    if (packed < 0) {
      failureOffset = start;
      return kKanjiFailed;
    }
    if (put(out, packed) != 0) return kKanjiFailed;  // failureOffset stays -1: not the input's fault
  }
}

template <class Source, class Sink>
int eucJpToShiftJis(Source& in, Sink& out, int64_t& failureOffset) {
  const direct::Tables& t = direct::tables();
  for (;;) {
    const int64_t start = in.offset();
    int b = in.get();
    if (b < 0) return kKanjiOk;
    int32_t packed;
    if (b < 0x80) {
      packed = b;  // ASCII stands for itself in both codes
    } else if (b != 0x8E && b != 0x8F) {
      const int second = in.get();
      if (second < 0) {
        failureOffset = start;
        return kKanjiTruncated;
      }
      packed = t.eucDoubleToSjis[(b & 0x7F) << 7 | (second & 0x7F)];
    } else {
      // Single shifts; a repeated prefix replaces the one before it.
      int prefix = b;
      while ((b = in.get()) == 0x8E || b == 0x8F) prefix = b;
      if (b < 0) {
        failureOffset = start;
        return kKanjiTruncated;
      }
      if (prefix == 0x8E) {
        packed = t.eucSingleShiftToSjis[b];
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

template <class Source, class Sink>
int convertAny(KanjiCode from, KanjiCode to, Source& in, Sink& out, int64_t& failureOffset) {
  const bool fromEuc = from == EucJp;
  const bool toEuc = to == EucJp;
  if (fromEuc) {
    return toEuc ? convertLoop<Source, Sink, true, true>(in, out, failureOffset)
                 : eucJpToShiftJis(in, out, failureOffset);
  }
  return toEuc ? shiftJisToEucJp(in, out, failureOffset)
               : convertLoop<Source, Sink, false, false>(in, out, failureOffset);
}

// True when both device paths name one existing host file (through links or not).
bool sameFile(const FileSystem& fs, const std::string& a, const std::string& b) {
  std::string hostA, hostB;
  if (!fs.toHostPath(a, hostA) || !fs.toHostPath(b, hostB)) return false;
  struct stat sa{}, sb{};
  if (::stat(hostA.c_str(), &sa) != 0 || ::stat(hostB.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int KanjiConverter::convertBuffer(KanjiCode from, KanjiCode to, const uint8_t* input,
                                  uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
  failureOffset_ = -1;
  failure_ = KanjiFailure::None;
  BufferSource in{input, input + inputLength, input};
  BufferSink out{output};
  const int result = convertAny(from, to, in, out, failureOffset_);
  if (outputLength) *outputLength = uint32_t(out.next - output);
  if (result != kKanjiOk) failure_ = result == kKanjiTruncated ? KanjiFailure::CutCharacter : KanjiFailure::Character;
  return result;
}

int KanjiConverter::convertFile(const FileSystem& fs, KanjiCode from, KanjiCode to,
                                const std::string& inputPath, const std::string& outputPath) {
  failureOffset_ = -1;
  failure_ = KanjiFailure::None;
  std::unique_ptr<File> input = fs.open(inputPath, FileSystem::OpenMode::Read);
  if (!input) {
    failure_ = KanjiFailure::OpenInput;
    return kKanjiFailed;
  }
  // Creating the output would truncate the input before a byte of it was read.
  if (sameFile(fs, inputPath, outputPath)) {
    failure_ = KanjiFailure::SameFile;
    return kKanjiFailed;
  }
  std::unique_ptr<File> output = fs.open(outputPath, FileSystem::OpenMode::CreateTruncate);
  if (!output) {
    failure_ = KanjiFailure::CreateOutput;
    return kKanjiFailed;  // the input closes with its object
  }
  FileSource in{*input};
  FileSink out{*output};
  int result = convertAny(from, to, in, out, failureOffset_);
  // A read error looks like the end of the input to the loop: tell them apart here.
  const bool readFailed = input->failed();
  input->close();
  const bool written = output->close();
  if (readFailed) {
    failureOffset_ = -1;
    failure_ = KanjiFailure::Read;
    return kKanjiFailed;
  }
  if (result == kKanjiFailed && failureOffset_ < 0) {
    failure_ = KanjiFailure::Write;
  } else if (result != kKanjiOk) {
    failure_ = result == kKanjiTruncated ? KanjiFailure::CutCharacter : KanjiFailure::Character;
  } else if (!written) {
    result = kKanjiFailed;
    failure_ = KanjiFailure::Write;
  }
  return result;
}

}  // namespace kestrel
