// The forms a file name takes: on the line (in the partner's code), in the engine (host
// code page bytes, UTF-8, which reach the disk byte for byte), and as UTF-16 for the user
// interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kanji/kanji_converter.h"

namespace kestrel {

// The partner's code for file names on the line.
enum class NameCode {
  Utf8,      // names travel unconverted (the default)
  ShiftJis,  // code page 932: Japanese Windows and handheld partners
  EucJp,
};
// "utf-8", "shift-jis", "euc-jp", as kanjiCodeName (kanjiCodeOf gives the KanjiCode).
const char* nameCodeName(NameCode code);
bool parseNameCode(std::string_view name, NameCode& code);

// Partner name (up to its first NUL) -> engine name (UTF-8). Utf8: the name as it is,
// unless it is not well-formed UTF-8 but converts from Shift-JIS; then the converted
// name. ShiftJis, EucJp: the name converted from that code. A name that does not convert
// keeps its bytes. The result may be empty or "..", and may hold '/' or '\' (EUC-JP
// 0x8E before an ASCII byte is that byte, 0xA1C0 becomes '\'): apply the file-name
// checks to the result, never to the partner's bytes.
std::string nameFromPartner(const std::string& partnerName, NameCode partnerCode,
                            KanjiConverter& kanji);

// A file's own name as it goes to the partner, or why it cannot go whole.
struct PartnerName {
  std::string bytes;    // the name in the partner's code ("" when refused)
  std::string refusal;  // why it cannot be sent under its own name ("" when it can)
  bool refused() const { return !refusal.empty(); }
};
// Engine name (a file's last path component, UTF-8 as on the disk) -> the name the
// partner receives. Utf8: unchanged. ShiftJis, EucJp: converted; a name that is not
// well-formed UTF-8 (a name in another code on the disk) travels unconverted.
//
// Refused, with the reason, rather than sent as another name: an empty name, one of dots
// only ("." and ".." name folders; receivers on some systems drop trailing dots), a name
// holding NUL or '/' (a receiver would keep only what follows), a character with no form
// in the partner's code, and a converted name that holds a '\' or '/' the name itself
// does not have (U+FF3C becomes the EUC-JP byte 0x5C). A '\' of the host's name is a
// byte of the name like any other, and goes as it is.
// A 0x5C byte that is the second byte of a Shift-JIS character (as in the codes of
// U+8868 and U+30BD) is part of that character and is no separator.
PartnerName toPartnerName(const std::string& engineName, NameCode partnerCode,
                          KanjiConverter& kanji);

// The same for an engine whose names are Shift-JIS (as on a Japanese device): EUC-JP <->
// Shift-JIS when fileNamesEuc, else unchanged; a name that does not convert travels
// unconverted.
std::string nameFromPartner(const std::string& partnerName, bool fileNamesEuc,
                            KanjiConverter& kanji);
std::string nameToPartner(const std::string& engineName, bool fileNamesEuc, KanjiConverter& kanji);

// Host code page (UTF-8) <-> UTF-16, each up to the first NUL. Bytes that are not
// well-formed UTF-8, and unpaired surrogates, become U+FFFD (the code page's default
// character) rather than failing, so a name in another code still shows.
std::u16string AnsiToWide(const std::string& ansi);
std::string WideToAnsi(const std::u16string& wide);
// The byte length WideToAnsi gives, without the terminator.
size_t WideToAnsiLength(const std::u16string& wide);
// Bytes before the first NUL when it lies within the first 2000 bytes, else 0. Reads no
// byte past that NUL. A null text has length 0.
constexpr size_t kBoundedLengthLimit = 2000;
size_t BoundedLength(const char* text);
// Removes every occurrence of c; returns how many were removed.
int RemoveChar(std::string& text, char c);

}  // namespace kestrel
