// The engine's words about a file in the command line's language (see
// engine/file_words.h). Main thread only, like the catalogue (see translate.h).
#pragma once

#include <string>

namespace kestrel::cli {

// `words` with each phrase the catalogue knows translated.
std::string EngineWords(const std::string& words);

}  // namespace kestrel::cli
