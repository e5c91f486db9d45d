// The record behind a folder-tree item or a file-list row, and what a send reads of it.
// Paths are device paths: byte strings with "\" between components, rooted at "\".
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

namespace entryflag {
constexpr uint16_t IsShortcut = 1u << 0;        // a symbolic link
constexpr uint16_t ShortcutToFile = 1u << 1;
constexpr uint16_t ShortcutToFolder = 1u << 2;
constexpr uint16_t IsRoot = 1u << 3;
}  // namespace entryflag

struct FolderEntry {
  virtual ~FolderEntry() = default;
  uint16_t flags = 0;
  std::string name;        // shown name (a link's own name)
  std::string path;        // device path of the entry itself
  std::string targetName;  // a link: its target's file name
  std::string targetPath;  // a link: its target's device path

  bool isShortcut() const { return (flags & entryflag::IsShortcut) != 0; }
  // What opening or listing this entry works on.
  const std::string& effectivePath() const { return isShortcut() ? targetPath : path; }
  // The name a file is sent under.
  const std::string& sendName() const { return isShortcut() ? targetName : name; }
};

struct FileEntry : FolderEntry {
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  int64_t lastWriteTime = 0;  // Unix seconds (UTC)
  std::string sizeText;       // the Size column
  std::string dateText;       // the Date column
};

}  // namespace kestrel
