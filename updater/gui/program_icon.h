// The program's icon for its windows and boxes.
#pragma once

#include <QIcon>

namespace vq3gui {

// The PNG sizes the package also installs for the menu, built into the
// program: a PNG needs no image plugin, while the SVG would need Qt's SVG
// plugin (a package of its own) and a folder that a build tree lacks.
QIcon ProgramIcon();

}  // namespace vq3gui
