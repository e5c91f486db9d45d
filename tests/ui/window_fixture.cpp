#include "window_fixture.h"

#include <QTreeWidgetItem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/file_list.h"

namespace kestrel::ui::testing {

namespace fsys = std::filesystem;

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrel-ui-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fsys::remove_all(path_, ec);
}

void TempFolder::writeFile(const std::string& relative, const std::string& content, long mtime) const {
  fsys::path p = fsys::path(path_) / relative;
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  if (mtime) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
}

void TempFolder::makeFolder(const std::string& relative) const {
  fsys::create_directories(fsys::path(path_) / relative);
}

void TempFolder::makeLink(const std::string& target, const std::string& relative) const {
  fsys::create_symlink(target, fsys::path(path_) / relative);
}

std::string TempFolder::read(const std::string& relative) const {
  std::ifstream in(fsys::path(path_) / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

WindowFixture::WindowFixture(bool smallScreen, SerialPort* line) : fs(root.path()) {
  engine = std::make_unique<Engine>(fs);
  engine->session.frontEnd = &frontEnd;
  if (!line) {
    auto ports = MemoryPort::makePair();
    port = std::move(ports.first);
    partner = std::move(ports.second);
    line = port.get();
  }
  engine->line.attachPort(line);
  frontEnd.setMessageHook([this](const std::string& text, const std::string& caption, MessageIcon) {
    messages.push_back({text, caption});
  });
  window = std::make_unique<MainWindow>(*engine, fs, frontEnd, smallScreen);
}

WindowFixture::~WindowFixture() {
  window.reset();
  engine->line.Stop();
}

void WindowFixture::start(const std::string& desktop) {
  window->initialUpdate([] { return std::string("\\"); }, desktop);
  window->show();
  window->showRoot();
  pump();
}

std::vector<std::string> WindowFixture::listColumn(int column) const {
  std::vector<std::string> out;
  FileList* list = window->list();
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    out.push_back(list->topLevelItem(i)->text(column).toStdString());
  return out;
}

std::vector<std::string> WindowFixture::listNames() const { return listColumn(0); }

std::vector<std::string> WindowFixture::childNames(QTreeWidgetItem* item) {
  std::vector<std::string> out;
  for (int i = 0; item && i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
  return out;
}

void pump(int rounds) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

}  // namespace kestrel::ui::testing
