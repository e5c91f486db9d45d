/*
 * Builds a main window over a FileSystem rooted in the fixture's temporary folder and an Engine
 * using it. The engine gets either the given port or one end of an in-memory pair whose other end
 * stays in partner. A hook on the front end appends each message box's text and caption to
 * messages instead of showing it.
 */
#include "window_fixture.h"

#include <QTreeWidgetItem>

#include "ui/file_list.h"

namespace kestrel::ui::testing {

WindowFixture::WindowFixture(bool smallScreen, SerialPort* line) : fs(root.path()) {
  engine = std::make_unique<Engine>(fs);
  engine->session().setFrontEnd(&frontEnd);
  if (!line) {
    auto ports = MemoryPort::makePair();
    port = std::move(ports.first);
    partner = std::move(ports.second);
    line = port.get();
  }
  engine->line().attachPort(line);
  // The hook is set before the window exists, so boxes raised while it is built are recorded too.
  frontEnd.setMessageHook([this](const std::string& text, const std::string& caption, MessageIcon) {
    messages.push_back({text, caption});
  });
  window = std::make_unique<MainWindow>(*engine, fs, frontEnd, smallScreen);
}

WindowFixture::~WindowFixture() {
  // The window goes first, while the engine it was built over still exists. The line is stopped
  // last.
  window.reset();
  engine->line().Stop();
}

void WindowFixture::start(const std::filesystem::path& desktop) {
  window->initialUpdate([this] { return fs.root(); }, desktop);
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
  for (int i = 0; item && i < item->childCount(); ++i)
    out.push_back(item->child(i)->text(0).toStdString());
  return out;
}

void pump(int rounds) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

JapaneseTexts::JapaneseTexts() {
  EXPECT_TRUE(
      translator_.load(QLocale(QLocale::Japanese, QLocale::Japan), "kestrelink", "_", ":/i18n"));
  QCoreApplication::installTranslator(&translator_);
}

JapaneseTexts::~JapaneseTexts() { QCoreApplication::removeTranslator(&translator_); }

}  // namespace kestrel::ui::testing
