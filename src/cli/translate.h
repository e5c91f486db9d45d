// The command line's own messages in the user's language. The source texts are
// English; the catalogue of a language (po/LANG.po, built into
// <localedir>/LANG/LC_MESSAGES/kestrelink-cli.mo) gives their translations, chosen by
// the user's locale (LANG=ja_JP.UTF-8) through gettext. Texts that come from the engine
// and the port set-up are shown as they are. Main thread only: InitTranslations runs
// before anything is said.
#pragma once

#include <initializer_list>
#include <string>

namespace kestrel::cli {

inline constexpr char kTextDomain[] = "kestrelink-cli";

// Takes the locale's language for messages only (numbers keep their C form) and finds
// the catalogue: a "locale" folder beside the program (a build tree), else the
// share/locale of its installation.
void InitTranslations();
// The translation of a source text, or the text itself.
const char* Tr(const char* text);
// `text` (already translated) with each "{}" replaced by the next argument, in order,
// and "{0}".."{9}" by the argument of that number.
std::string Format(const char* text, std::initializer_list<std::string> arguments);

}  // namespace kestrel::cli
