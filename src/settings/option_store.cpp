/*
 * Keeps the option key in memory as a name-to-value map plus the order names were first set.
 * open() parses the text file into both, and the read functions return a value only on an exact
 * type and size match. The set functions change the map after checking name and size. commit()
 * writes every value in order through WriteFileAtomically; nothing reaches the file before it.
 */
#include "settings/option_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/user_folders.h"
#include "settings/atomic_file.h"

namespace kestrel {
namespace {

constexpr char kHeader[] = "Kestrelink option store 1";

bool validName(const std::string& name) {
  // Names are 1 to 255 ASCII letters and digits; the same check guards set() and parsing, so a
  // name never holds the spaces that separate fields.
  if (name.empty() || name.size() > 255) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseDecimal(const std::string& s, uint64_t max, uint64_t& out) {
  // Ten digits at most keeps v below 10^10, so the accumulation cannot overflow before the max
  // check.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::string OptionStore::defaultPath() { return ConfigFolder() + "/Options"; }

bool OptionStore::open() {
  values_.clear();
  order_.clear();

  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // no file yet: an empty key (or an unreadable one: the same)
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
    // Reading stops after just over 4 MiB (64 * 65536 bytes); text past that point is not read.
    if (text.size() > 64 * kMaxValueSize) break;  // no key of ours is this large
  }
  ::close(fd);

  std::istringstream lines(text);
  std::string line;
  // A missing or different header leaves the key empty, yet open still reports success.
  if (!std::getline(lines, line) || line != kHeader) return true;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, typeText, sizeText, hex, extra;
    fields >> name >> typeText >> sizeText;
    // For SIZE 0 the line has three fields and hex stays empty, which matches 2 * 0; a fifth field
    // ends reading.
    fields >> hex;
    if (fields >> extra) break;
    uint64_t type = 0, size = 0;
    if (!validName(name) || !parseDecimal(typeText, 0xFFFFFFFFu, type) ||
        !parseDecimal(sizeText, kMaxValueSize, size) || hex.size() != 2 * size)
      break;
    std::vector<uint8_t> bytes(size);
    bool good = true;
    for (size_t i = 0; i < size && good; ++i) {
      int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
      good = hi >= 0 && lo >= 0;
      if (good) bytes[i] = uint8_t(hi * 16 + lo);
    }
    if (!good) break;
    // A repeated name replaces the earlier value but keeps its first position in order_.
    if (!values_.count(name)) order_.push_back(name);
    values_[name] = Value{uint32_t(type), std::move(bytes)};
  }
  return true;
}

bool OptionStore::query(const std::string& name, uint32_t& type,
                        std::vector<uint8_t>& bytes) const {
  auto it = values_.find(name);
  if (it == values_.end()) return false;
  type = it->second.type;
  bytes = it->second.bytes;
  return true;
}

bool OptionStore::read(const std::string& name, uint32_t type, void* out, size_t size) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.type != type || it->second.bytes.size() != size)
    return false;
  if (size) std::memcpy(out, it->second.bytes.data(), size);
  return true;
}

bool OptionStore::readDword(const std::string& name, int32_t& value) const {
  uint8_t b[4];
  if (!read(name, RegDword, b, 4)) return false;
  // Little-endian, matching setDword: bytes 01 00 00 80 read as 0x80000001, a negative int32.
  value = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                  (uint32_t(b[3]) << 24));
  return true;
}

bool OptionStore::readString(const std::string& name, std::string& value) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.type != RegSz) return false;
  value.assign(it->second.bytes.begin(), it->second.bytes.end());
  return true;
}

bool OptionStore::set(const std::string& name, uint32_t type, const void* bytes, size_t size) {
  if (!validName(name) || size > kMaxValueSize) return false;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Same ordering rule as open(): new names go last, replaced ones keep their place.
  if (!values_.count(name)) order_.push_back(name);
  values_[name] = Value{type, std::vector<uint8_t>(p, p + size)};
  return true;
}

bool OptionStore::setDword(const std::string& name, int32_t value) {
  uint32_t v = uint32_t(value);
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return set(name, RegDword, b, 4);
}

bool OptionStore::setString(const std::string& name, const std::string& value) {
  return set(name, RegSz, value.data(), value.size());
}

bool OptionStore::commit() {
  static const char kHex[] = "0123456789abcdef";
  std::string text = std::string(kHeader) + "\n";
  for (const auto& name : order_) {
    const Value& v = values_.at(name);
    // Each line is NAME TYPE SIZE HEX with lowercase hex: a dword 5 named X becomes "X 4 4
    // 05000000".
    text += name + " " + std::to_string(v.type) + " " + std::to_string(v.bytes.size()) + " ";
    for (uint8_t b : v.bytes) {
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
    text += "\n";
  }
  // WriteFileAtomically returns an empty error_code on success, which ! turns into true.
  return !WriteFileAtomically(path_, text, 0600, failWriteAfterForTest);
}

}  // namespace kestrel
