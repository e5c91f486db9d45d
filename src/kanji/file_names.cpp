// File-name forms: partner names on the line, engine names (host code page bytes, UTF-8,
// which reach the disk unchanged) and UTF-16 for the user interface.
#include "kanji/file_names.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace kestrel {

namespace {

// The name up to its terminator: a name is a terminated byte string even when it
// arrives in a std::string.
std::string terminated(const std::string& name) {
  const size_t nul = name.find('\0');
  return nul == std::string::npos ? name : name.substr(0, nul);
}

// The converted name, or the name itself when any part of it does not convert.
std::string convertedOrSame(const std::string& name, KanjiCode from, KanjiCode to,
                            KanjiConverter& kanji) {
  std::string converted;
  return kanji.convertString(from, to, name, converted) == kKanjiOk ? converted : name;
}

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

const char* nameCodeName(NameCode code) { return kanjiCodeName(kanjiCodeOf(code)); }
bool parseNameCode(std::string_view name, NameCode& code) { return parseCode(name, code); }

std::string nameFromPartner(const std::string& partnerName, NameCode partnerCode,
                            KanjiConverter& kanji) {
  const std::string name = terminated(partnerName);
  if (partnerCode != NameCode::Utf8)
    return convertedOrSame(name, kanjiCodeOf(partnerCode), Utf8, kanji);
  std::string checked;
  if (kanji.convertString(Utf8, Utf8, name, checked) == kKanjiOk) return name;
  // Not UTF-8: the commonest partner that does not send UTF-8 sends Shift-JIS.
  return convertedOrSame(name, ShiftJis, Utf8, kanji);
}

namespace {

// How many `c` characters the bytes hold in the given code: in Shift-JIS the second
// byte of a double-byte character may be 0x5C and is then part of it; EUC-JP and UTF-8
// have no ASCII bytes inside their multi-byte characters.
size_t countCharacter(const std::string& bytes, KanjiCode code, char c) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    if (b == static_cast<unsigned char>(c)) ++count;
    if (code == ShiftJis && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) ++i;
    else if (code == EucJp && b == 0x8F) i += 2;
    else if (code == EucJp && (b == 0x8E || (b >= 0xA1 && b <= 0xFE))) ++i;
  }
  return count;
}

bool onlyDots(const std::string& name) { return name.find_first_not_of('.') == std::string::npos; }

// The UTF-8 character starting at `offset` (one byte when it is not a lead byte).
std::string utf8CharacterAt(const std::string& text, size_t offset) {
  if (offset >= text.size()) return "";
  const auto lead = static_cast<unsigned char>(text[offset]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(offset, length);
}

PartnerName refusedName(std::string why) { return PartnerName{"", std::move(why)}; }

}  // namespace

PartnerName toPartnerName(const std::string& engineName, NameCode partnerCode,
                          KanjiConverter& kanji) {
  const std::string& name = engineName;
  if (name.empty()) return refusedName("has no name to send it under");
  if (name.find('\0') != std::string::npos) return refusedName("has a NUL byte in its name");
  if (onlyDots(name))
    return refusedName("has a name of dots only, which names a folder to the receiver");
  std::string checked;
  const bool wellFormed = kanji.convertString(Utf8, Utf8, name, checked) == kKanjiOk;
  if (name.find('/') != std::string::npos)
    return refusedName(
        "has a '/' in its name, which the receiver would take for a folder separator");

  const KanjiCode to = kanjiCodeOf(partnerCode);
  std::string bytes = name;
  if (partnerCode != NameCode::Utf8 && wellFormed) {
    if (kanji.convertString(Utf8, to, name, bytes) != kKanjiOk) {
      const int64_t at = kanji.lastFailureOffset();
      return refusedName("has '" + utf8CharacterAt(name, at < 0 ? name.size() : size_t(at)) +
                         "' in its name, which has no form in " + kanjiCodeName(to));
    }
    // Only a byte-order mark can vanish whole.
    if (bytes.empty() || onlyDots(bytes))
      return refusedName("has no name left in " + std::string(kanjiCodeName(to)));
  }
  // A "\" of the name's own goes as it is, a byte of the name like any other (its bytes
  // are the name on the disk); one that only the conversion would make (U+FF3C becomes
  // the EUC-JP byte 0x5C) is refused: the receiver might take it for a separator.
  const size_t ownBackslashes = countCharacter(name, wellFormed ? Utf8 : to, '\\');
  if (countCharacter(bytes, to, '/') > 0 || countCharacter(bytes, to, '\\') > ownBackslashes)
    return refusedName(
        "would reach the receiver with a '\\' or '/' in its name (a folder separator there)");
  return PartnerName{std::move(bytes), ""};
}

std::string nameFromPartner(const std::string& partnerName, bool fileNamesEuc,
                            KanjiConverter& kanji) {
  const std::string name = terminated(partnerName);
  return fileNamesEuc ? convertedOrSame(name, EucJp, ShiftJis, kanji) : name;
}

std::string nameToPartner(const std::string& engineName, bool fileNamesEuc, KanjiConverter& kanji) {
  const std::string name = terminated(engineName);
  return fileNamesEuc ? convertedOrSame(name, ShiftJis, EucJp, kanji) : name;
}

// UTF-8 to UTF-16 up to the first NUL. Like the platform's conversion without flags, a
// byte that does not start a well-formed sequence becomes U+FFFD instead of failing, so
// that a name in another code still shows (and its bytes stay on the disk as they are).
std::u16string AnsiToWide(const std::string& ansi) {
  std::u16string wide;
  wide.reserve(ansi.size());
  const auto* p = reinterpret_cast<const unsigned char*>(ansi.data());
  const size_t n = ansi.size();
  size_t i = 0;
  while (i < n && p[i] != 0) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      wide += char16_t(b);
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      wide += kReplacement;
      ++i;
      continue;
    }
    int k = 1;
    for (; k <= extra && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k)
      cp = cp << 6 | (p[i + k] & 0x3F);
    if (k <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      wide += kReplacement;  // a broken sequence: replace its lead byte, resume after it
      ++i;
      continue;
    }
    i += size_t(extra) + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide += char16_t(0xD800 + (cp >> 10));
      wide += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      wide += char16_t(cp);
    }
  }
  return wide;
}

// UTF-16 to UTF-8 up to the first NUL; an unpaired surrogate becomes U+FFFD (UTF-8 has no
// form for it).
std::string WideToAnsi(const std::u16string& wide) {
  std::string ansi;
  ansi.reserve(wide.size() * 3);
  const size_t n = wide.size();
  for (size_t i = 0; i < n && wide[i] != 0; ++i) {
    uint32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      ansi += char(cp);
    } else if (cp < 0x800) {
      ansi += char(0xC0 | cp >> 6);
      ansi += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      ansi += char(0xE0 | cp >> 12);
      ansi += char(0x80 | (cp >> 6 & 0x3F));
      ansi += char(0x80 | (cp & 0x3F));
    } else {
      ansi += char(0xF0 | cp >> 18);
      ansi += char(0x80 | (cp >> 12 & 0x3F));
      ansi += char(0x80 | (cp >> 6 & 0x3F));
      ansi += char(0x80 | (cp & 0x3F));
    }
  }
  return ansi;
}

size_t WideToAnsiLength(const std::u16string& wide) { return WideToAnsi(wide).size(); }

size_t BoundedLength(const char* text) {
  if (!text) return 0;
  const size_t length = ::strnlen(text, kBoundedLengthLimit);
  return length < kBoundedLengthLimit ? length : 0;
}

int RemoveChar(std::string& text, char c) {
  const auto kept = std::remove(text.begin(), text.end(), c);
  const int removed = int(text.end() - kept);
  text.erase(kept, text.end());
  return removed;
}

}  // namespace kestrel
