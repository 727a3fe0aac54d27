#pragma once

#include <QString>

namespace app {

// Where the installed manual lies relative to the program's folder (bin/).
inline constexpr const char* InstalledManual = "../share/doc/tarnvik/Manual.pdf";

// The manual to open: Manual.pdf in WorkDir when there is one, else the copy
// installed beside AppDir, else WorkDir's name anyway (the viewer then finds
// nothing, as before).
QString ManualPath(const QString& WorkDir, const QString& AppDir);

}  // namespace app
