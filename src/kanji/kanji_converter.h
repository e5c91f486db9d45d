// KanjiConverter: Japanese text between Shift-JIS, EUC-JP and UTF-8, through Unicode. No
// guessing of the input code; the first character that cannot be decoded or encoded ends
// the conversion.
//
// Shift-JIS <-> EUC-JP: the code page 932 mapping narrowed to the JIS X 0208 rows. The
// bytes 0x5C and 0x7E are carried through as themselves both ways: a backslash in a path
// and a tilde stay what they were (EUC-JP has no other form for them).
// Shift-JIS <-> UTF-8: the whole of code page 932 as Windows converts it, NEC row 13, the
// IBM extensions and the user-defined area included; 0x5C and 0x7E are ASCII. A few JIS
// symbols are also taken in the forms Unicode converters for EUC-JP give them (U+301C,
// U+2016, U+2212, U+00A2, U+00A3, U+00AC). U+00A5 and U+203E have no Shift-JIS code.
// EUC-JP <-> UTF-8: through the two above, EUC-JP -> Shift-JIS -> UTF-8 and UTF-8 ->
// Shift-JIS -> EUC-JP, so that it gives what the Shift-JIS <-> EUC-JP conversion gives;
// only U+005C and U+007E go to EUC-JP as the ASCII bytes they are. One consequence of
// that path: EUC-JP 0xA1C0 (FULLWIDTH REVERSE SOLIDUS) gives U+005C, and U+FF3C gives the
// EUC-JP byte 0x5C.
// UTF-8 input: a byte sequence that is not well-formed UTF-8 (overlong forms, surrogates,
// above U+10FFFF) cannot be decoded; one cut by the end of the input gives 2, like a
// Shift-JIS lead byte at the end. Characters above U+FFFF have no Shift-JIS or EUC-JP
// form. A byte-order mark at the very start of UTF-8 input is dropped when converting to
// Shift-JIS or EUC-JP (it marks the code, it is not text). UTF-8 -> UTF-8 checks the
// input and copies it.
//
// One converter per Engine; one conversion at a time (not thread-safe). The tables are
// read-only and shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrel {

class FileSystem;

enum KanjiCode : int { ShiftJis = 0, EucJp = 2, Utf8 = 3 };

// "shift-jis", "euc-jp", "utf-8" (the names of settings and the command line).
const char* kanjiCodeName(KanjiCode code);
// The three names above, in any letter case; false for anything else.
bool parseKanjiCode(std::string_view name, KanjiCode& code);
// Those names and the usual aliases of other tools, in any letter case: sjis, shift_jis,
// cp932, ms932, windows-31j; eucjp, euc_jp; utf8. For names typed by hand (`convert`).
bool parseKanjiCodeAlias(std::string_view name, KanjiCode& code);

// The scoped codes of the name and text options (NameCode, TextCode: Utf8, ShiftJis,
// EucJp) and the KanjiCode each stands for.
template <class Code>
KanjiCode kanjiCodeOf(Code code) {
  return code == Code::ShiftJis ? ShiftJis : code == Code::EucJp ? EucJp : Utf8;
}
template <class Code>
bool parseCode(std::string_view name, Code& code) {
  KanjiCode kanjiCode;
  if (!parseKanjiCode(name, kanjiCode)) return false;
  code = kanjiCode == ShiftJis ? Code::ShiftJis : kanjiCode == EucJp ? Code::EucJp : Code::Utf8;
  return true;
}

// Output bytes convertBuffer may write for inputLength bytes: twice the input, three
// times when the output is UTF-8 (a half-width katakana byte becomes three bytes).
size_t kanjiOutputCapacity(KanjiCode from, KanjiCode to, size_t inputLength);

// Results of both conversions.
constexpr int kKanjiOk = 0;
constexpr int kKanjiTruncated = 2;  // the input ended inside a multi-byte character
constexpr int kKanjiFailed = -1;    // cannot decode or encode, or a file cannot be opened

// Why the last conversion did not give 0, for messages (callers act on the result only).
enum class KanjiFailure {
  None,
  CutCharacter,  // result 2
  Character,     // a character cannot be decoded or encoded
  OpenInput,     // the input file cannot be opened (no output made)
  SameFile,      // input and output are one file (no output made)
  CreateOutput,  // the output file cannot be created
  Read,          // reading the input failed
  Write,         // writing the output failed (a full disk, ...)
};

class KanjiConverter {
 public:
  // Converts into `output` from its start; *outputLength is the number of bytes written,
  // also after a failure. `output` must hold kanjiOutputCapacity(from, to, inputLength)
  // bytes. Not terminated.
  int convertBuffer(KanjiCode from, KanjiCode to, const uint8_t* input, uint32_t inputLength,
                    uint8_t* output, uint32_t* outputLength);
  // The same, except that from UTF-8 a character that decodes but has no form in `to` is
  // written as the byte `replacement` and the conversion goes on (bad or cut UTF-8 still
  // ends it). From Shift-JIS or EUC-JP it converts exactly as convertBuffer.
  int convertBufferReplacing(KanjiCode from, KanjiCode to, const uint8_t* input,
                             uint32_t inputLength, uint8_t* output, uint32_t* outputLength,
                             uint8_t replacement);
  // The whole input into `output` (replaced); the result as convertBuffer.
  int convertString(KanjiCode from, KanjiCode to, std::string_view input, std::string& output);

  // Host paths below the root of `fs` (strings, so that this header, which the settings
  // code includes, brings no <filesystem> and its std::quoted along). A missing input
  // makes no output file; after a failed conversion the output holds what was converted
  // before the failure (the caller deletes it).
  int convertFile(const FileSystem& fs, KanjiCode from, KanjiCode to, const std::string& inputPath,
                  const std::string& outputPath);

  // Reads inputFd to its end and writes outputFd (a pipe, a terminal, a file; neither is
  // closed), a block at a time. After a failure the output holds what was converted
  // before it; lastSystemError() gives the errno of a failed read or write.
  int convertStream(KanjiCode from, KanjiCode to, int inputFd, int outputFd);

  // Input offset of the character that ended the last conversion with -1 or 2, or -1
  // when the failure was not in the input (a file that could not be opened or written).
  int64_t lastFailureOffset() const { return failureOffset_; }
  KanjiFailure lastFailure() const { return failure_; }
  // The errno of the last convertStream's Read or Write failure, else 0.
  int lastSystemError() const { return systemError_; }
  // The host's reason when the last convertFile failed opening, reading or writing a file.
  std::error_code lastFileError() const { return fileError_; }

 private:
  int convertInMemory(KanjiCode from, KanjiCode to, const uint8_t* input, uint32_t inputLength,
                      uint8_t* output, uint32_t* outputLength, int replacement);
  int64_t failureOffset_ = -1;
  KanjiFailure failure_ = KanjiFailure::None;
  int systemError_ = 0;
  std::error_code fileError_;
};

// Character mapping (exposed for tests).
bool isJis0208(uint16_t jis);
uint16_t jisToSjis(uint16_t jis);
// 0 means no mapping (a valid result is never 0 for a double-byte code).
uint16_t sjisToJis(uint16_t sjis);
// false: no mapping.
bool sjisToUnicode(uint16_t code, uint16_t& unicode);
bool unicodeToSjis(uint16_t unicode, uint16_t& code);
bool unicodeToJis0208(uint16_t unicode, uint16_t& jis);
bool unicodeToHalfWidth(uint16_t unicode, uint8_t& byte);

}  // namespace kestrel
