// The window tests need one QApplication for the whole run; offscreen unless told.
#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/resources.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  kestrel::ui::InitResources();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
