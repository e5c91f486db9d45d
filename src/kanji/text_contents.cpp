// Text contents between this machine's text code and the partner's.
#include "kanji/text_contents.h"

namespace kestrel {

// The name comes from the matching KanjiCode through kanjiCodeName, so a TextCode and its
// KanjiCode share one name.
const char* textCodeName(TextCode code) { return kanjiCodeName(kanjiCodeOf(code)); }
bool parseTextCode(std::string_view name, TextCode& code) { return parseCode(name, code); }

bool isLocalTextCode(TextCode code) { return code == TextCode::Utf8 || code == TextCode::ShiftJis; }

// Any two different codes need conversion; equal codes never do.
bool textNeedsConversion(TextCode local, TextCode partner) { return local != partner; }

namespace {

int convertFile(KanjiConverter& kanji, const FileSystem& fs, TextCode from, TextCode to,
                const std::string& in, const std::string& out) {
  // Equal codes return kKanjiUnchanged before the converter is reached, so no output file is made
  // and the caller keeps the input file.
  if (from == to) return kKanjiUnchanged;
  return kanji.convertFile(fs, kanjiCodeOf(from), kanjiCodeOf(to), in, out);
}

int convertText(KanjiConverter& kanji, TextCode from, TextCode to, std::string_view in,
                std::string& out) {
  // The buffer form copies the input, so `output` holds usable text for every result, unchanged
  // ones included.
  if (from == to) {
    out.assign(in);
    return kKanjiUnchanged;
  }
  return kanji.convertString(kanjiCodeOf(from), kanjiCodeOf(to), in, out);
}

}  // namespace

int convertReceivedTextFile(KanjiConverter& kanji, const FileSystem& fs, TextCode local,
                            TextCode partner, const std::string& receivedPath,
                            const std::string& outputPath) {
  // For received text the partner's code is the source and this machine's the target.
  return convertFile(kanji, fs, partner, local, receivedPath, outputPath);
}

int convertSentTextFile(KanjiConverter& kanji, const FileSystem& fs, TextCode local,
                        TextCode partner, const std::string& localPath,
                        const std::string& outputPath) {
  // Sent text runs the other way: from this machine's code to the partner's.
  return convertFile(kanji, fs, local, partner, localPath, outputPath);
}

int convertReceivedText(KanjiConverter& kanji, TextCode local, TextCode partner,
                        std::string_view received, std::string& output) {
  // The same partner-to-local order as for received files, on memory buffers.
  return convertText(kanji, partner, local, received, output);
}

int convertSentText(KanjiConverter& kanji, TextCode local, TextCode partner, std::string_view text,
                    std::string& output) {
  return convertText(kanji, local, partner, text, output);
}

}  // namespace kestrel
