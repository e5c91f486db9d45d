// The command line's message texts: the arguments go where a translation puts them.
#include "cli/translate.h"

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
