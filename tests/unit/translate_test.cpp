// The command line's message texts: the arguments go where a translation puts them.
#include "cli/translate.h"

#include "cli/engine_words.h"

#include <gtest/gtest.h>

namespace kestrel::cli {
namespace {

TEST(Translate, FormatFillsInTheArgumentsWhereTheTextSays) {
  EXPECT_EQ(Format("unknown option '{}' for {}", {"-8", "receive"}),
            "unknown option '-8' for receive");
  // A translation that names them in its own order.
  EXPECT_EQ(Format("{1} の '{0}'", {"-8", "receive"}), "receive の '-8'");
  EXPECT_EQ(Format("{}: {}", {"a"}), "a: ");  // an argument short: nothing, no crash
  EXPECT_EQ(Format("{9}", {"a"}), "");
  EXPECT_EQ(Format("{} and {", {"x", "y"}), "x and {");  // a brace that is no place
  EXPECT_EQ(Format("{}{}", {"{}", "b"}), "{}b");         // an argument is not read again
  // Without a catalogue (no locale set), a text is its own translation.
  EXPECT_STREQ(Tr("Waiting for the sender"), "Waiting for the sender");
}

}  // namespace
}  // namespace kestrel::cli

namespace kestrel::cli {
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

TEST(EngineWords, EachKnownPhraseIsTranslatedAndTheRestKept) {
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
  for (const auto& c : cases) EXPECT_EQ(EngineWords(c.engine, fakeCatalogue), c.shown) << c.engine;
}

}  // namespace
}  // namespace kestrel::cli
