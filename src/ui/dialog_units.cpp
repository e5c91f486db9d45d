/*
 * Turns dialog units into pixels from a font's metrics: across, a quarter of the average character
 * width; down, an eighth of the line height.
 */
#include "ui/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>

namespace kestrel::ui {

QFont DialogFont() {
  QFont f;
  f.setFamilies({"MS PGothic", "IPAPGothic", "IPAGothic", f.family()});
  return f;
}

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics m(font);
  static const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Half the average letter width, rounded up: an advance of 364 gives (14 + 1) / 2 = 7.
  baseX_ = (m.horizontalAdvance(alphabet) / 26 + 1) / 2;
  baseY_ = m.height();
  if (baseX_ < 1) baseX_ = 6;
  if (baseY_ < 1) baseY_ = 13;
}

void DialogUnits::place(QWidget* w, int left, int top, int width, int height) const {
  w->setGeometry(x(left), y(top), x(width), y(height));
}

}  // namespace kestrel::ui
