// The two faces the windows ask for, by family name through fontconfig.
#pragma once

#include <QFont>

namespace vq3gui {

// The forms' own face: the Japanese proportional Gothic, 12 pixels high.
QFont GothicFont();
// The instructions and the progress dialog's texts: Arial, 11 pixels high.
QFont ArialFont();

}  // namespace vq3gui
