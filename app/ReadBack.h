#pragma once

#include <functional>
#include <vector>

#include "protocol/ProtocolTypes.h"

class TDataModule1;
class TMain_Fm;
class TPLCTagNumber;

// Reading the four motion profiles and the operating mode back from the
// controller into the device module's tags, and into an open motion editor.
namespace app {

// The 21 tags in the order they are read: motion 1 (Move, Vel, Acc, Dcc,
// Time) to motion 4, then InfLoop.
std::vector<TPLCTagNumber*> ReadBackTags(const TDataModule1& Module);

struct TReadBackResult {
  int Failed = 0;
  // Not attempted: the operator cancelled first.
  int Skipped = 0;
  TProtocolIOResult FirstFailure = ioOk;
};

// Reads each of them, whatever became of the ones before; AfterEach gets the
// count done so far and answers whether to go on.
TReadBackResult ReadBackInto(const TDataModule1& Module, const std::function<bool(int Done)>& AfterEach = {});

// The ReadData command: the reads under a modal progress window that can
// cancel them, then every open motion editor refilled and its mode selected
// from InfLoop. Values not read are then reported as an error.
void ReadData(TMain_Fm& Frame);

}  // namespace app
