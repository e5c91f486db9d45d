// The ZFILE data block: the file name, a NUL, and optionally a text with the length,
// the modification time and the mode ("%ld %lo %o": decimal bytes, octal Unix seconds,
// octal mode bits), then optionally the sender's serial number (octal), the files left in
// the batch with this one, and their bytes (both decimal).
//
// Parsing looks only at the bytes that were received: a block that lacks its NULs is
// never read past its end.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

struct FileInfo {
  static constexpr int64_t kDefaultLength = 2000000000;

  std::string name;      // the bytes before the first NUL (or the whole block)
  bool hasInfo = false;  // a non-NUL byte followed the name: the text was parsed
  int64_t length = kDefaultLength;
  uint32_t modificationTime = 0;  // Unix seconds; 0 when absent
  uint16_t mode = 0;              // low 16 bits of the mode; 0 when absent
  // The batch as the sender announces it at this file: files left (this one included)
  // and their bytes; -1 when absent.
  int64_t filesRemaining = -1;
  int64_t bytesRemaining = -1;
};

FileInfo ParseFileInfo(const uint8_t* block, int length);

}  // namespace kestrel
