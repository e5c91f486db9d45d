// What the window's folder tree and file list have chosen: the folder shown (where a
// receive stores its files), the user's own folder (where a send stages converted
// text), and the files collected for the next send. The main window builds the
// transfer requests from it.
//
// Owned by the main window; user-interface thread only (a request is a copy, so the
// transfer's worker never reads this).
#pragma once

#include <filesystem>
#include <vector>

#include "engine/file_entry.h"

namespace kestrel::ui {

struct BrowseState {
  // Host paths below the file system's root; empty stands for the root itself.
  std::filesystem::path currentFolder;   // the folder selected in the tree
  std::filesystem::path personalFolder;  // the user's own folder
  std::vector<FileEntry> sendList;       // the rows collected for the next send
};

}  // namespace kestrel::ui
