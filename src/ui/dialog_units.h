// Dialog layouts given in dialog units (a quarter of the font's average character
// width across, an eighth of its height down), turned into pixels for the font the
// dialog uses, so that the layouts keep their proportions at any font size.
#pragma once

#include <QFont>
#include <QSize>

class QWidget;

namespace kestrel::ui {

// The dialogs' Japanese proportional gothic face, with the installed IPA fonts standing in.
QFont DialogFont();

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int x(int units) const { return (units * baseX_ + 2) / 4; }
  int y(int units) const { return (units * baseY_ + 4) / 8; }
  QSize size(int w, int h) const { return QSize(x(w), y(h)); }
  void place(QWidget* w, int left, int top, int width, int height) const;

 private:
  int baseX_;
  int baseY_;
};

}  // namespace kestrel::ui
