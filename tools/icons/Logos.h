#pragma once

#include <QImage>

namespace icons {

// The maker's logo for the main window: 853 x 145.
QImage DrawLogo();
// The logo for the about window: 176 x 31.
QImage DrawLogoSmall();
// The program's icon, Size 256 or 48.
QImage DrawProgramIcon(int Size);

}  // namespace icons
