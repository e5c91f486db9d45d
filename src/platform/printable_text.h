// Text from the partner (file names, messages) made safe for a terminal or a window:
// control characters could move the cursor, retitle the terminal or rewrite what the
// user sees, so they are shown as escapes instead.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// Every C0 control (0x00-0x1F), DEL (0x7F) and C1 control written in UTF-8
// (U+0080-U+009F) becomes "\xNN" of its bytes: ESC is "\x1b", a line feed "\x0a",
// U+009B "\xc2\x9b". Everything else, other UTF-8 and bytes of other encodings
// included, passes unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace kestrel
