// The window in Japanese: the compiled translation is built in, and a Japanese locale
// turns the window's texts into Japanese while any other leaves the English ones.
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/port_words.h"
#include "ui/about_dialog.h"
#include "ui/file_list.h"
#include "ui/translations.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using testing::WindowFixture;

// The Japanese translation, installed for one test only.
class Japanese : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        translator_.load(QLocale(QLocale::Japanese, QLocale::Japan), "kestrelink", "_", ":/i18n"));
    QCoreApplication::installTranslator(&translator_);
  }
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

 private:
  QTranslator translator_;
};

std::vector<std::string> menuTitles(MainWindow& w) {
  std::vector<std::string> out;
  for (QAction* a : w.menuBar()->actions()) out.push_back(a->text().toStdString());
  return out;
}

TEST_F(Japanese, MenusAndAboutBoxAreInJapanese) {
  for (bool small : {false, true}) {
    WindowFixture f(small);
    f.start();
    EXPECT_EQ(menuTitles(*f.window),
              small ? (std::vector<std::string>{"ファイル", "オプション", "ヘルプ"})
                    : (std::vector<std::string>{"ファイル(&F)", "オプション(&O)", "ヘルプ(&H)"}));
    // No item is left in English.
    for (QAction* m : f.window->menuBar()->actions())
      for (QAction* a : m->menu()->actions()) {
        const QString text = a->text()
                                 .remove("(&")
                                 .remove(QRegularExpression("[A-Z]\\)"))
                                 .remove("ZMODEM")
                                 .remove("Kestrelink");
        EXPECT_FALSE(text.contains(QRegularExpression("[A-Za-z]{2,}"))) << a->text().toStdString();
      }
  }
  AboutDialog about;
  EXPECT_EQ(about.windowTitle().toStdString(), "Kestrelink について");
}

// Beyond the menus: the list's columns, the file-type selector, the status bar and the
// transfer log speak Japanese too.
TEST_F(Japanese, TheWindowsOtherTextsAreInJapanese) {
  WindowFixture f(false);
  f.start();
  QTreeWidgetItem* header = f.window->list()->headerItem();
  EXPECT_EQ(header->text(0).toStdString(), "名前");
  EXPECT_EQ(header->text(1).toStdString(), "サイズ");
  EXPECT_EQ(header->text(2).toStdString(), "日付");
  EXPECT_EQ(f.window->fileTypeSelector()->itemText(2).toStdString(), "ファイル形式 <バイナリ>");
  EXPECT_EQ(f.window->lineStateLabel()->text().toStdString(), "待機中");
  EXPECT_EQ(f.window->transferLogDock()->windowTitle().toStdString(), "転送ログ");
}

// What the port set-up reports typed is said in Japanese too: the reason first, the
// system's own reason kept as the system gives it.
TEST_F(Japanese, PortReportsAreInJapanese) {
  OpenFailure missing;
  missing.reason = OpenFailureReason::System;
  missing.device = "/dev/ttyNOPE";
  missing.errorNumber = ENOENT;
  EXPECT_EQ(PortWords::openFailure(missing).toStdString(),
            "シリアルデバイスがありません。アダプタが外れているか、名前が違っています。");
  OpenFailure denied = missing;
  denied.reason = OpenFailureReason::NoPermission;
  denied.errorNumber = EACCES;
  EXPECT_EQ(PortWords::openFailure(denied).toStdString(),
            std::string("シリアルデバイスを使う権限がありません: ") + std::strerror(EACCES) + "。");
  LineRefusal parity;
  parity.field = LineField::Parity;
  parity.asked = uint32_t(Parity::Even);
  parity.kept = uint32_t(Parity::None);
  EXPECT_EQ(PortWords::refusal(parity).toStdString(),
            "シリアルデバイスがパリティ「偶数」を受け付けませんでした。「なし」のままです。");
  SettingsWarning speed;
  speed.key = "line.speed";
  speed.line = 2;
  speed.problem = SettingsProblem::OutOfRange;
  speed.min = 1;
  speed.max = 20000000;
  EXPECT_EQ(
      PortWords::settingsWarning("kestrelink.toml", speed).toStdString(),
      "kestrelink.toml の 2 行目、line.speed: 1 から 20000000 の範囲外です。既定値を使います。");
}

TEST(Translations, OnlyAJapaneseLocaleChangesTheTexts) {
  QCoreApplication& app = *QCoreApplication::instance();
  for (QLocale locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                         QLocale(QLocale::German, QLocale::Germany), QLocale::c()})
    EXPECT_FALSE(InstallTranslations(app, locale)) << locale.name().toStdString();
  AboutDialog about;
  EXPECT_EQ(about.windowTitle(), "About Kestrelink");
}

}  // namespace
}  // namespace kestrel::ui
