#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

TEST(EscapeControls, ControlsBecomeHexEscapesAndEverythingElsePasses) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"", ""},
      // OSC that would retitle the terminal, CSI that would clear it.
      {"\x1b]0;owned\x07.bin", "\\x1b]0;owned\\x07.bin"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"two\nlines\r", "two\\x0alines\\x0d"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
      {"del\x7f", "del\\x7f"},
      // C1 controls written in UTF-8 (U+009B is a CSI to some terminals).
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},
      {"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      // Other UTF-8 and other encodings' bytes are names, not controls.
      {"r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"\x82\xa0\x82\xa2.txt", "\x82\xa0\x82\xa2.txt"},
      {"trailing\xc2", "trailing\xc2"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(EscapeControls(c.in), c.out);
    // Escaped text is safe already: a second pass changes nothing.
    EXPECT_EQ(EscapeControls(EscapeControls(c.in)), c.out);
  }
}

}  // namespace
}  // namespace kestrel
