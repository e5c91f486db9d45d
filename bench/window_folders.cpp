// The window's folder views on large folders: how long listing a folder of many files
// into the file list takes (with every row's size and date text made once), how long
// expanding a folder with many subfolders takes, and the memory the list holds.
// Under Qt's offscreen platform, no display needed.
//
//   bench_window_folders [--files N] [--folders M] [--runs R]
//
// Prints the median and the slowest run of each, the time per row, and the growth of
// the resident set while the listing is shown.
#include <QApplication>
#include <QTreeWidgetItem>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "ui/browse_state.h"
#include "ui/file_list.h"
#include "ui/folder_tree.h"
#include "ui/gui_front_end.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

struct Summary {
  double median, worst;
};

Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20000, folders = 5000, runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--folders")) folders = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrel-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return 1;
  const std::string root = buf.data();
  std::filesystem::create_directories(root + "/many");
  std::filesystem::create_directories(root + "/deep");
  for (int i = 0; i < files; ++i) {
    // Mixed names, some Japanese, sizes across the three size forms.
    std::string name = root + "/many/" + (i % 3 ? "file-" : "資料-") + std::to_string(i) + ".dat";
    std::ofstream(name) << std::string(size_t(i % 7 == 0 ? 2000 : i % 50), 'x');
  }
  for (int i = 0; i < folders; ++i)
    std::filesystem::create_directory(root + "/deep/folder-" + std::to_string(i));

  kestrel::FileSystem fs(root);
  kestrel::ui::BrowseState browse;
  kestrel::ui::GuiFrontEnd frontEnd;
  kestrel::ui::FileList list(browse, fs, frontEnd);
  kestrel::ui::FolderTree tree(browse, fs, frontEnd, list, false);
  list.resize(600, 400);
  list.show();
  tree.initialUpdate([&fs] { return fs.root(); });

  long before = residentKb();
  std::vector<double> listTimes;
  long grown = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    list.listFolderFiles(fs.root() / "many", nullptr);
    QApplication::processEvents();
    listTimes.push_back(ms(Clock::now() - t0));
    grown = std::max(grown, residentKb() - before);
  }
  std::vector<double> expandTimes;
  QTreeWidgetItem* root_item = tree.rootItem();
  root_item->setExpanded(true);
  QTreeWidgetItem* deep = kestrel::ui::FolderTree::childNamed(root_item, "deep");
  for (int r = 0; deep && r < runs; ++r) {
    auto t0 = Clock::now();
    deep->setExpanded(true);
    QApplication::processEvents();
    expandTimes.push_back(ms(Clock::now() - t0));
    deep->setExpanded(false);
  }

  Summary l = summarize(listTimes), e = summarize(expandTimes);
  std::printf("list %d files:       median %.1f ms, slowest %.1f ms, %.2f us per row (%d rows)\n",
              files, l.median, l.worst, l.median * 1000.0 / files, list.topLevelItemCount());
  std::printf("expand %d folders:   median %.1f ms, slowest %.1f ms, %.2f us per folder\n", folders,
              e.median, e.worst, e.median * 1000.0 / folders);
  std::printf("resident set growth while listed: %ld KB (%.0f bytes per row)\n", grown,
              grown * 1024.0 / files);

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
