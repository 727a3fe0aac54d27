#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "app/model/MotionModel.h"

namespace motion {

// What the controller and the last parameter file are known to hold of each
// value of the program (indexed as Values()) since the program started, and
// where the value the program holds for it came from. Unknown until a good
// read, scan or write tells the controller's, and a save or a load the file's.
class TKnownValues {
 public:
  // Where the program's own value (the tag's) came from.
  enum class TSource { None, Controller, File };

  std::optional<double> InController(std::size_t Index) const { return FController.at(Index); }
  // Read or scanned: the controller holds Value, and so does the program.
  void SetInController(std::size_t Index, double Value);
  // Learnt without taking it: the program keeps its own value.
  void LearnInController(std::size_t Index, double Value) { FController.at(Index) = Value; }
  // Written: as read, and the controller's working values now differ from
  // what it stored, unless it held Value already.
  void SetWritten(std::size_t Index, double Value);
  std::optional<double> InFile(std::size_t Index) const { return FFile.at(Index); }
  // Saved: the file holds Value.
  void SetInFile(std::size_t Index, double Value) { FFile.at(Index) = Value; }
  // Loaded: the file holds Value, and the program took it.
  void SetLoaded(std::size_t Index, double Value);
  // The program's value is one nobody gave it.
  void SetUnknown(std::size_t Index) { FSource.at(Index) = TSource::None; }

  TSource Source(std::size_t Index) const { return FSource.at(Index); }
  // Whether the program's value is one it was given rather than its start value.
  bool Known(std::size_t Index) const { return Source(Index) != TSource::None; }

  // Whether Value is safe without the program: the controller or the file
  // holds it.
  bool Kept(std::size_t Index, double Value) const;

  // Whether values were written since the controller last stored them in its
  // permanent memory (as far as this program saw).
  bool Unstored() const { return FUnstored; }
  void SetStored() { FUnstored = false; }

 private:
  std::array<std::optional<double>, ValueCount> FController, FFile;
  std::array<TSource, ValueCount> FSource{};
  bool FUnstored = false;
};

}  // namespace motion
