// The forms a file name takes: on the line (Shift-JIS, or EUC-JP with fileNamesEuc), in
// the engine (host code page bytes, which reach the disk byte for byte), and as UTF-16
// for the user interface. A name that cannot be converted travels unconverted.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

class KanjiConverter;

// Partner name -> engine name (EUC-JP -> Shift-JIS when fileNamesEuc).
std::string nameFromPartner(const std::string& partnerName, bool fileNamesEuc, KanjiConverter& kanji);
// Engine name -> partner name (Shift-JIS -> EUC-JP when fileNamesEuc).
std::string nameToPartner(const std::string& engineName, bool fileNamesEuc, KanjiConverter& kanji);
// currentFolder + "\" (unless it already ends with one) + name. An empty folder gives
// "\" + name.
std::string pathInFolder(const std::string& currentFolder, const std::string& name);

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
