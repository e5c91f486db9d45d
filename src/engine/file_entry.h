// The record behind a folder-tree item or a file-list row, and what a send reads of it.
// Paths are host paths below the file system's root (see platform/file_system.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_system.h"

namespace kestrel {

namespace entryflag {
constexpr uint16_t IsShortcut = 1u << 0;  // a symbolic link
constexpr uint16_t ShortcutToFile = 1u << 1;
constexpr uint16_t ShortcutToFolder = 1u << 2;
constexpr uint16_t IsRoot = 1u << 3;
}  // namespace entryflag

struct FolderEntry {
  virtual ~FolderEntry() = default;
  uint16_t flags = 0;
  std::string name;                  // shown name (a link's own name), bytes as on the disk
  std::filesystem::path path;        // the entry itself
  std::string targetName;            // a link: its target's file name
  std::filesystem::path targetPath;  // a link: its target, links resolved

  bool isShortcut() const { return (flags & entryflag::IsShortcut) != 0; }
  // What opening or listing this entry works on.
  const std::filesystem::path& effectivePath() const { return isShortcut() ? targetPath : path; }
  // The name a file is sent under.
  const std::string& sendName() const { return isShortcut() ? targetName : name; }
};

struct FileEntry : FolderEntry {
  uint64_t size = 0;          // bytes, as listed
  FileTimePoint lastWrite{};  // as listed
  std::string sizeText;       // the Size column
  std::string dateText;       // the Date column
};

}  // namespace kestrel
