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
  auto* description = about.findChild<QLabel*>("descriptionField");
  ASSERT_NE(description, nullptr);
  EXPECT_FALSE(description->text().isEmpty());
  // The license the program is under, as LICENSE at the top of the sources has it.
  auto* license = about.findChild<QLabel*>("licenseField");
  ASSERT_NE(license, nullptr);
  EXPECT_TRUE(license->text().contains("MIT License")) << license->text().toStdString();
}

}  // namespace
}  // namespace kestrel::ui
