/*
 * Translates the engine's file words by handing TranslateFileWords the catalogue lookup Tr for
 * each phrase.
 */
#include "cli/engine_words.h"

#include "cli/translate.h"
#include "engine/file_words.h"

namespace kestrel::cli {

std::string EngineWords(const std::string& words) {
  return TranslateFileWords(words, [](const char* phrase) { return std::string(Tr(phrase)); });
}

}  // namespace kestrel::cli
