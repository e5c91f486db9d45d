#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

#include "ui/about_dialog.h"

namespace kestrel::ui {
namespace {

TEST(AboutDialog, ShowsTitleVersionDescriptionAndTerms) {
  AboutDialog about;
  EXPECT_EQ(about.windowTitle(), "About Kestrelink");
  // The box is wider than its title, so a window manager has no reason to cut it.
  EXPECT_GT(about.minimumWidth(),
            QFontMetrics(about.font()).horizontalAdvance(about.windowTitle()));
  auto* version = about.findChild<QLabel*>("versionField");
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(version->text().contains(KESTREL_VERSION)) << version->text().toStdString();
  for (const char* field : {"descriptionField", "licenseField"}) {
    auto* label = about.findChild<QLabel*>(field);
    ASSERT_NE(label, nullptr) << field;
    EXPECT_FALSE(label->text().isEmpty()) << field;
  }
}

}  // namespace
}  // namespace kestrel::ui
