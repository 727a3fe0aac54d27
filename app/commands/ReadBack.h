#pragma once

class TMain_Fm;

// Reading the four motion profiles and the operating mode back from the
// controller into the device module's tags, and into an open motion editor.
namespace app {

// The ReadData command: the motion program's values read in the model's
// order under a progress indication that can cancel, stopping once the
// controller has been silent twice in a row; then every open motion editor
// takes the values that were read and selects the mode when it was read.
// What was not read is reported, and its fields stay as they were.
void ReadData(TMain_Fm& Frame);

}  // namespace app
