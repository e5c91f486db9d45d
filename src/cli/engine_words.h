// The engine's words about a file (why it was left out or failed, what became of a file
// that had its name) in the user's language. The engine says them in English, built
// from a fixed set of phrases joined by "; ", some with a name or a number inside; the
// known ones are looked up in the command line's catalogue, anything else is shown as
// the engine gave it. Machine-readable output (--json) keeps the engine's words.
// Main thread only, like the catalogue (see translate.h).
#pragma once

#include <functional>
#include <string>

namespace kestrel::cli {

// `words` with each known phrase translated; unknown phrases unchanged.
std::string EngineWords(const std::string& words);
// The same through `translate` in place of the catalogue (for tests): it gets a known
// phrase, "{}" and all, and returns its translation in the same form ("{0}".."{9}"
// where a language puts the parts in another order).
using PhraseTranslator = std::function<std::string(const char* phrase)>;
std::string EngineWords(const std::string& words, const PhraseTranslator& translate);

}  // namespace kestrel::cli
