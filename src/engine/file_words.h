// The engine's words about a file (why it was left out or failed, what became of a file
// that had its name) in the user's language. The engine says them in English, built
// from a fixed set of phrases joined by "; ", some with a name or a number in a "{}";
// each front end passes its own catalogue's lookup, and a phrase it does not know is
// shown as the engine gave it. The phrases are marked in file_words.cpp for both
// catalogues (Qt Linguist under the context "kestrel::FileWords", gettext).
// Any thread; the lookup passed in decides what its own catalogue allows.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// A known phrase, "{}"s and all, in the user's language; "{0}".."{9}" where a
// language puts the parts in another order.
using PhraseTranslator = std::function<std::string(const char* phrase)>;

// `words` with each known phrase translated; unknown phrases unchanged.
std::string TranslateFileWords(const std::string& words, const PhraseTranslator& translate);

// `text` with each "{}" replaced by the next part, in order, and "{0}".."{9}" by the
// part of that number; a place without a part is left empty.
std::string FillPlaces(std::string_view text, std::span<const std::string> parts);

}  // namespace kestrel
