#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

TEST(EscapeControls, ControlsAndBytesThatAreNotUtf8BecomeEscapesAndEverythingElsePasses) {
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
      // A lone C1 byte (0x9B is a CSI to some terminals) and C1 controls written in UTF-8.
      {"\x9b"
       "31m",
       "\\x9b31m"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      // Bidirectional controls that would show "exe.txt" for "txt.exe", and their kin.
      {"\xe2\x80\xae"
       "txt.exe",
       "\\u202etxt.exe"},
      {"a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
       "b",
       "a\\u202a\\u202b\\u202c\\u202db"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u2028para\\u2029"},
      // Other UTF-8 passes, neighbours of the escaped ranges included.
      {"r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt",
       "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt"},
      {"\xc2\xa0nbsp \xe2\x80\xaf \xe2\x80\x8d \xe2\x81\xa5",
       "\xc2\xa0nbsp \xe2\x80\xaf \xe2\x80\x8d \xe2\x81\xa5"},
      {"\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt"},
      // Bytes that are not UTF-8, each shown as itself: another code's name, a sequence
      // cut short (the good one after it passes), an overlong form, a surrogate, beyond
      // U+10FFFF.
      {"\x82\xa0\x82\xa2.txt", "\\x82\\xa0\\x82\\xa2.txt"},
      {"\x95\x5c.txt", "\\x95\\.txt"},
      {"trailing\xc2", "trailing\\xc2"},
      {"\xe6\x97\xe6\x97\xa5", "\\xe6\\x97\xe6\x97\xa5"},
      {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80\xff", "\\xf4\\x90\\x80\\x80\\xff"},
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
