// Text from the partner or the disk (file names, messages) made safe for a terminal or a
// window: control characters could move the cursor, retitle the terminal or rewrite what
// the user sees, bidirectional controls could show a name reversed ("exe.txt" for
// "txt.exe"), and bytes that are not UTF-8 reach a terminal as whatever it makes of them
// (0x9B is a control sequence introducer to some). So all of them are shown as escapes,
// and what is shown of a name tells exactly what is on the disk.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// Escapes, everything else of well-formed UTF-8 passing unchanged:
//   "\xNN" for a C0 control (0x00-0x1F), DEL (0x7F), and each byte that is not part of a
//          well-formed UTF-8 sequence (a lone 0x9B, a Shift-JIS or EUC-JP name's bytes,
//          an overlong form, an encoded surrogate, a sequence cut short);
//   "\uNNNN" for the C1 controls written in UTF-8 (U+0080-U+009F), the bidirectional
//          controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and the line
//          and paragraph separators (U+2028, U+2029).
// The result is printable ASCII and UTF-8, so escaping it again changes nothing. A
// backslash passes as it is.
std::string EscapeControls(std::string_view text);

}  // namespace kestrel
