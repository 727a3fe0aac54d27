#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "app/model/MotionModel.h"

namespace motion {

// What the controller and the last parameter file are known to hold of each
// value of the program (indexed as Values()) since the program started.
// Unknown until a good read, scan or write tells the controller's, and a
// save or a load the file's.
class TKnownValues {
 public:
  std::optional<double> InController(std::size_t Index) const { return FController.at(Index); }
  void SetInController(std::size_t Index, double Value) { FController.at(Index) = Value; }
  std::optional<double> InFile(std::size_t Index) const { return FFile.at(Index); }
  void SetInFile(std::size_t Index, double Value) { FFile.at(Index) = Value; }

  // Whether Value is safe without the program: the controller or the file
  // holds it.
  bool Kept(std::size_t Index, double Value) const;

 private:
  std::array<std::optional<double>, ValueCount> FController, FFile;
};

}  // namespace motion
