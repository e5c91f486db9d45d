// Writing a whole file so that a crash, a full disk or a second writer never leaves half
// of it: a new file beside it, written, flushed, renamed over the old one, and the
// folder flushed so that the rename itself reaches the disk. Any thread.
#pragma once

#include <string>
#include <system_error>

namespace kestrel {

// Writes text to path with the given permissions, creating missing folders (0700).
// On any failure the old file is untouched and the error says why. failAfterBytes >= 0
// makes the write fail after that many bytes, as a full disk would (tests).
std::error_code WriteFileAtomically(const std::string& path, const std::string& text,
                                    unsigned mode = 0600, long failAfterBytes = -1);

// mkdir -p with private permissions for the folders made; false when one cannot be.
bool MakeFolders(const std::string& folder);

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace kestrel
