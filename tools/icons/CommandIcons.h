#pragma once

#include <QString>
#include <vector>

#include "IconPainter.h"

namespace icons {

// A command's picture, drawn for one size at a time (16 or 64): the small
// ones are laid out on the pixel grid, not shrunk from the large ones.
struct TCommandIcon {
  QString Command;
  void (*Draw)(TIconPainter& P);
};

// In the order of the main window's command table.
const std::vector<TCommandIcon>& CommandIcons();

}  // namespace icons
