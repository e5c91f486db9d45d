// A main window over a temporary root folder and an in-memory line, for the window
// tests. Message boxes are recorded instead of shown.
#pragma once

#include <QApplication>
#include <QTranslator>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/memory_port.h"
#include "support/temp_dir.h"
#include "ui/gui_front_end.h"
#include "ui/main_window.h"

namespace kestrel::ui::testing {

struct ShownMessage {
  std::string text, caption;
};

class WindowFixture {
 public:
  // line: the port the engine uses; null for an in-memory null-modem whose far end is
  // `partner`. The port must outlive the fixture.
  explicit WindowFixture(bool smallScreen, SerialPort* line = nullptr);
  ~WindowFixture();

  test::TempDir root;
  FileSystem fs;
  GuiFrontEnd frontEnd;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<MemoryPort> port, partner;
  std::unique_ptr<MainWindow> window;
  std::vector<ShownMessage> messages;

  // Builds and shows the window as start-up does (no port start-up).
  void start(const std::filesystem::path& desktop = {});
  // Row texts of the file list, top to bottom.
  std::vector<std::string> listNames() const;
  std::vector<std::string> listColumn(int column) const;
  // The tree item's children's texts.
  static std::vector<std::string> childNames(QTreeWidgetItem* item);
};

// Lets queued calls run.
void pump(int rounds = 5);

// The program's Japanese translation, installed for as long as the object lives (as a
// Japanese locale has it); texts made meanwhile are in Japanese.
class JapaneseTexts {
 public:
  JapaneseTexts();
  ~JapaneseTexts();
  JapaneseTexts(const JapaneseTexts&) = delete;
  JapaneseTexts& operator=(const JapaneseTexts&) = delete;

 private:
  QTranslator translator_;
};

}  // namespace kestrel::ui::testing
