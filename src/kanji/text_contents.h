// Conversion of text file contents between this machine's text code and the partner's,
// for files of type Text with contents conversion on. Line ends are not touched here.
//
// Received text goes from the partner's code into this machine's, sent text the other
// way; when the two codes are equal there is nothing to convert. The conversions and
// their results are those of KanjiConverter (0 converted, 2 the input ended inside a
// character, -1 failure), plus kKanjiUnchanged for equal codes. Callers treat every
// result but 0 as "use the file as it is", as they do for a failed conversion.
#pragma once

#include <string>
#include <string_view>

#include "kanji/kanji_converter.h"

namespace kestrel {

class FileSystem;

enum class TextCode {
  Utf8,      // this machine's default; a partner that writes UTF-8
  ShiftJis,  // code page 932
  EucJp,     // partner only
};
// "utf-8", "shift-jis", "euc-jp", as kanjiCodeName (kanjiCodeOf gives the KanjiCode).
const char* textCodeName(TextCode code);
bool parseTextCode(std::string_view name, TextCode& code);
// The codes this machine's text may be in: Utf8 and ShiftJis.
bool isLocalTextCode(TextCode code);

// The result when the two codes are equal: nothing converted, no output file made (the
// buffer form copies the input to the output).
constexpr int kKanjiUnchanged = 1;

bool textNeedsConversion(TextCode local, TextCode partner);

// Files by host path below the root of `fs`, as KanjiConverter::convertFile: after a failure the
// output holds what was converted before it, and the caller deletes it.
int convertReceivedTextFile(KanjiConverter& kanji, const FileSystem& fs, TextCode local,
                            TextCode partner, const std::string& receivedPath,
                            const std::string& outputPath);
int convertSentTextFile(KanjiConverter& kanji, const FileSystem& fs, TextCode local,
                        TextCode partner, const std::string& localPath,
                        const std::string& outputPath);

// Memory buffers: `output` is replaced by the converted text (on failure, what was
// converted before it).
int convertReceivedText(KanjiConverter& kanji, TextCode local, TextCode partner,
                        std::string_view received, std::string& output);
int convertSentText(KanjiConverter& kanji, TextCode local, TextCode partner, std::string_view text,
                    std::string& output);

}  // namespace kestrel
