/*
 * Builds one icon from the eight built-in PNG sizes, 16 to 256 pixels, in Qt's resources.
 */
#include "updater/gui/program_icon.h"

namespace vq3gui {

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/vq3upd/icons/vq3upd-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace vq3gui
