// The option store: the registry key of earlier versions as one file. The settings now
// live in the settings file (settings_file.h); this store is read once to carry an older
// user's settings over, and kept as it was.
//
// Each value keeps its name, its type (RegSz 1, RegBinary 3, RegDword 4), its size and
// its bytes, as a registry value does. The whole key is read at open() and written
// atomically by commit() (a new file in the same folder, flushed, renamed over the old
// one, folder flushed), so a crash or a full disk leaves either the old file or the new
// one, never half a file.
//
// File format (text, one value a line, "\n" line ends):
//   line 1:          "Kestrelink option store 1"   (the last word is the format version)
//   each next line:  NAME TYPE SIZE HEX
//     NAME  letters and digits only
//     TYPE  decimal value type (1, 3, 4; other numbers are kept as they are)
//     SIZE  decimal byte count, at most kMaxValueSize
//     HEX   exactly 2*SIZE lowercase or uppercase hex digits (nothing when SIZE is 0)
//   REG_DWORD values are 4 bytes little-endian; REG_SZ values are UTF-8 bytes without
//   a terminator.
// Reading stops at the first line that does not follow this form: the values before it
// are kept, it and everything after it count as missing. A file with another first line
// holds no values. An unreadable file holds no values. Nothing here ever aborts.
//
// Not thread-safe: the user-interface thread owns it (start-up, dialogs, exit).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrel {

enum RegType : uint32_t { RegSz = 1, RegBinary = 3, RegDword = 4 };

class OptionStore {
 public:
  static constexpr size_t kMaxValueSize = 65536;

  // The file that holds the key: $XDG_CONFIG_HOME (default ~/.config), then
  // "Marrowfield/Kestrelink/Options".
  static std::string defaultPath();

  explicit OptionStore(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Reads the file (a missing or unreadable file is an empty key). Creates nothing:
  // only commit() makes the folder. Always true.
  bool open();

  // A value as stored. false when there is no such value.
  bool query(const std::string& name, uint32_t& type, std::vector<uint8_t>& bytes) const;
  // Reads a value into out only when it exists with exactly this type and size: a
  // value of the wrong type or size counts as missing.
  bool read(const std::string& name, uint32_t type, void* out, size_t size) const;
  bool readDword(const std::string& name, int32_t& value) const;
  bool readString(const std::string& name, std::string& value) const;

  // Changes the key in memory; false for a name that is not letters and digits, or a
  // value larger than kMaxValueSize.
  bool set(const std::string& name, uint32_t type, const void* bytes, size_t size);
  bool setDword(const std::string& name, int32_t value);
  bool setString(const std::string& name, const std::string& value);

  // Writes the key to its file atomically. false (and the old file untouched) on any
  // failure.
  bool commit();

  // For tests: fail the write after this many bytes of the new file (-1: never), as a
  // full disk or a crash would.
  long failWriteAfterForTest = -1;

 private:
  struct Value {
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  std::string path_;
  std::map<std::string, Value> values_;
  std::vector<std::string> order_;  // first-set order, kept in the file
};

}  // namespace kestrel
