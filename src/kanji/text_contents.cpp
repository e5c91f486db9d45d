// Text contents between this machine's text code and the partner's.
#include "kanji/text_contents.h"

namespace kestrel {

KanjiCode kanjiCodeOf(TextCode code) {
  switch (code) {
    case TextCode::ShiftJis: return ShiftJis;
    case TextCode::EucJp: return EucJp;
    default: return Utf8;
  }
}

const char* textCodeName(TextCode code) { return kanjiCodeName(kanjiCodeOf(code)); }

bool parseTextCode(std::string_view name, TextCode& code) {
  KanjiCode kanjiCode;
  if (!parseKanjiCode(name, kanjiCode)) return false;
  code = kanjiCode == ShiftJis ? TextCode::ShiftJis : kanjiCode == EucJp ? TextCode::EucJp : TextCode::Utf8;
  return true;
}

bool isLocalTextCode(TextCode code) { return code == TextCode::Utf8 || code == TextCode::ShiftJis; }

bool textNeedsConversion(TextCode local, TextCode partner) { return local != partner; }

int convertReceivedTextFile(KanjiConverter& kanji, const FileSystem& fs, TextCode local, TextCode partner,
                            const std::string& receivedPath, const std::string& outputPath) {
  if (!textNeedsConversion(local, partner)) return kKanjiUnchanged;
  return kanji.convertFile(fs, kanjiCodeOf(partner), kanjiCodeOf(local), receivedPath, outputPath);
}

int convertSentTextFile(KanjiConverter& kanji, const FileSystem& fs, TextCode local, TextCode partner,
                        const std::string& localPath, const std::string& outputPath) {
  if (!textNeedsConversion(local, partner)) return kKanjiUnchanged;
  return kanji.convertFile(fs, kanjiCodeOf(local), kanjiCodeOf(partner), localPath, outputPath);
}

int convertReceivedText(KanjiConverter& kanji, TextCode local, TextCode partner, std::string_view received,
                        std::string& output) {
  if (!textNeedsConversion(local, partner)) {
    output.assign(received);
    return kKanjiUnchanged;
  }
  return kanji.convertString(kanjiCodeOf(partner), kanjiCodeOf(local), received, output);
}

int convertSentText(KanjiConverter& kanji, TextCode local, TextCode partner, std::string_view text,
                    std::string& output) {
  if (!textNeedsConversion(local, partner)) {
    output.assign(text);
    return kKanjiUnchanged;
  }
  return kanji.convertString(kanjiCodeOf(local), kanjiCodeOf(partner), text, output);
}

}  // namespace kestrel
