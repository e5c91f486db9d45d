// The ZFILE information block parser on arbitrary blocks of arbitrary length: it reads
// only the bytes it is given (a block without its NULs included).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/file_info.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1025) size = 1025;
  // An exact-size copy, so that a read one past the block is caught.
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  for (size_t i = 0; i < size; ++i) block[i] = data[i];
  FileInfo info = ParseFileInfo(block.get(), int(size));
  if (info.name.size() > size) __builtin_trap();
  if (!info.hasInfo &&
      (info.length != FileInfo::kDefaultLength || info.modificationTime || info.mode))
    __builtin_trap();
  return 0;
}
