// The engine's words about a file, looked up phrase by phrase in a front end's
// catalogue, with the names and numbers put where the translation says.
#include "engine/file_words.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// A stand-in catalogue: a few of the engine's phrases in another form, "{}"s renamed
// where the order changes, as a language may.
std::string fakeCatalogue(const char* phrase) {
  const std::string p = phrase;
  if (p == "a file of that name is here") return "[here]";
  if (p == "the rule for existing files: skip") return "[rule: skip]";
  if (p == "stored as {} beside the file that is there") return "[beside as {}]";
  if (p == "has '{}' in its name, which has no form in {}") return "[in {1} no '{0}']";
  if (p == "cannot be read") return "[unreadable]";
  return "[" + p + "]";
}

TEST(FileWords, EachKnownPhraseIsTranslatedAndTheRestKept) {
  const struct {
    const char* engine;
    const char* shown;
  } cases[] = {
      {"cannot be read", "[unreadable]"},
      // Phrases joined by "; " are looked up one by one.
      {"a file of that name is here; the rule for existing files: skip", "[here]; [rule: skip]"},
      // A name inside a phrase goes where the translation puts it, even one that looks
      // like a phrase or holds the join.
      {"stored as a; b.txt beside the file that is there", "[beside as a; b.txt]"},
      {"has 'é' in its name, which has no form in shift-jis", "[in shift-jis no 'é']"},
      // What the catalogue does not know is shown as the engine said it.
      {"the disk is on fire", "the disk is on fire"},
      {"cannot be read; the disk is on fire", "[unreadable]; the disk is on fire"},
      {"cannot be read ", "cannot be read "},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TranslateFileWords(c.engine, fakeCatalogue), c.shown) << c.engine;
}

}  // namespace
}  // namespace kestrel
