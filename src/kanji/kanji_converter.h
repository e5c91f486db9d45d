// KanjiConverter: Japanese text between Shift-JIS and EUC-JP, through Unicode, with the
// code page 932 mapping narrowed to the JIS X 0208 rows. No guessing of the input code;
// the first character that cannot be decoded or encoded ends the conversion.
//
// One converter per Engine; one conversion at a time (not thread-safe). The tables are
// read-only and shared.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

class FileSystem;

enum KanjiCode : int { ShiftJis = 0, EucJp = 2 };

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
  // also after a failure. `output` must hold 2 * inputLength bytes. Not terminated.
  int convertBuffer(KanjiCode from, KanjiCode to, const uint8_t* input, uint32_t inputLength,
                    uint8_t* output, uint32_t* outputLength);

  // Device paths through `fs`. A missing input makes no output file; after a failed
  // conversion the output holds what was converted before the failure (the caller
  // deletes it).
  int convertFile(const FileSystem& fs, KanjiCode from, KanjiCode to, const std::string& inputPath,
                  const std::string& outputPath);

  // Input offset of the character that ended the last conversion with -1 or 2, or -1
  // when the failure was not in the input (a file that could not be opened or written).
  int64_t lastFailureOffset() const { return failureOffset_; }
  KanjiFailure lastFailure() const { return failure_; }

 private:
  int64_t failureOffset_ = -1;
  KanjiFailure failure_ = KanjiFailure::None;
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
