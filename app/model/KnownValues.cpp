/*
 * Tracks each value's known copies and its source; at() throws on a bad index before anything
 * changes.
 */
#include "app/model/KnownValues.h"

namespace motion {

void TKnownValues::SetInController(std::size_t Index, double Value) {
  FController.at(Index) = Value;
  FSource.at(Index) = TSource::Controller;
}

void TKnownValues::SetWritten(std::size_t Index, double Value) {
  // Must precede SetInController, which overwrites the old value. An unknown old value differs
  // from any number.
  if (FController.at(Index) != Value) FUnstored = true;
  SetInController(Index, Value);
}

void TKnownValues::SetLoaded(std::size_t Index, double Value) {
  FFile.at(Index) = Value;
  FSource.at(Index) = TSource::File;
}

bool TKnownValues::Kept(std::size_t Index, double Value) const {
  return InController(Index) == Value || InFile(Index) == Value;
}

}  // namespace motion
