#pragma once

class TMain_Fm;

// Reading the four motion profiles and the operating mode back from the
// controller into the device module's tags, and into an open motion editor.
namespace app {

// The ReadData command: the motion program's values read in the model's
// order under a modal progress indication, then every open motion editor
// refilled and its mode selected from InfLoop. Reads that failed are then
// reported as an error.
void ReadData(TMain_Fm& Frame);

}  // namespace app
