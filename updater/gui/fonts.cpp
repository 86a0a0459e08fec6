#include "updater/gui/fonts.h"

#include <QStringList>

namespace vq3gui {

// Asked in this order: "MS PGothic" (the face the windows were drawn with,
// where a user has it), "IPAPGothic" (fonts-ipafont-gothic, which the package
// recommends), "VL PGothic" and "Noto Sans CJK JP" (other Debian Gothic
// faces), then fontconfig's "sans-serif". A stock Debian 12 desktop with the
// recommended fonts resolves this to IPAPGothic; without any Japanese face,
// sans-serif gives DejaVu Sans, whose Latin texts still fit the controls.
QFont GothicFont() {
  QFont font;
  font.setFamilies({"MS PGothic", "IPAPGothic", "VL PGothic", "Noto Sans CJK JP", "sans-serif"});
  font.setPixelSize(12);
  return font;
}

// "Arial" first for a desktop that has it; otherwise "Liberation Sans"
// (fonts-liberation, recommended by the package), which fontconfig also
// substitutes for Arial because its letters have Arial's widths. Without
// either, sans-serif (DejaVu Sans, slightly wider).
QFont ArialFont() {
  QFont font;
  font.setFamilies({"Arial", "Liberation Sans", "sans-serif"});
  font.setPixelSize(11);
  return font;
}

}  // namespace vq3gui
