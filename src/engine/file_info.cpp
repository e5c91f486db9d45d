#include "engine/file_info.h"

namespace kestrel {
namespace {

bool isSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One scanf-style integer conversion over [p, end): leading white space, an optional
// sign, then at least one digit of the base. On success p moves past the number.
// Values too large for 64 bits saturate, as strtol does.
bool scanNumber(const uint8_t*& p, const uint8_t* end, int base, int64_t& value) {
  const uint8_t* q = p;
  while (q < end && isSpace(*q)) ++q;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
  uint64_t v = 0;
  bool any = false, overflow = false;
  while (q < end) {
    int digit = (*q >= '0' && *q <= '9') ? *q - '0' : 99;
    if (digit >= base) break;
    if (v > (UINT64_MAX - uint64_t(digit)) / uint64_t(base)) overflow = true;
    else v = v * uint64_t(base) + uint64_t(digit);
    any = true;
    ++q;
  }
  if (!any) return false;
  if (overflow || v > uint64_t(INT64_MAX)) v = uint64_t(INT64_MAX);
  value = negative ? -int64_t(v) : int64_t(v);
  p = q;
  return true;
}

}  // namespace

FileInfo ParseFileInfo(const uint8_t* block, int length) {
  FileInfo info;
  if (!block || length <= 0) return info;
  const uint8_t* end = block + length;
  const uint8_t* p = block;
  while (p < end && *p != 0) ++p;
  info.name.assign(reinterpret_cast<const char*>(block), size_t(p - block));
  // Further NULs after the name's terminator are passed over; a text after them holds
  // the information.
  while (p < end && *p == 0) ++p;
  if (p == end) return info;
  info.hasInfo = true;
  // Conversions stop at the first that fails; the ones before it keep their values.
  int64_t v;
  if (!scanNumber(p, end, 10, v)) return info;
  info.length = v;
  if (!scanNumber(p, end, 8, v)) return info;
  info.modificationTime = uint32_t(uint64_t(v));
  if (!scanNumber(p, end, 8, v)) return info;
  info.mode = uint16_t(uint64_t(v) & 0xFFFF);
  if (!scanNumber(p, end, 8, v)) return info;  // the serial number, unused
  if (!scanNumber(p, end, 10, v)) return info;
  info.filesRemaining = v < 0 ? -1 : v;
  if (!scanNumber(p, end, 10, v)) return info;
  info.bytesRemaining = v < 0 ? -1 : v;
  return info;
}

}  // namespace kestrel
