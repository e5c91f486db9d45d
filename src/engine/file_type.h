// How a file's contents go over the line: the user's type choice and, for text, the
// line-end style the conversion found in the file.
#pragma once

namespace kestrel {

// The type chosen in the front end (its list order: Default, Text, Binary).
enum class FileType : int { Default = 0, Text = 1, Binary = 2 };

// A text file's line ends, decided by the first one seen.
enum class LineEndStyle { Unknown, Lf, CrLf, Cr };

}  // namespace kestrel
