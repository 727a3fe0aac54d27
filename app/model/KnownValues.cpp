/*
 * Compares a value exactly with the two remembered copies; one match is enough.
 */
#include "app/model/KnownValues.h"

namespace motion {

bool TKnownValues::Kept(std::size_t Index, double Value) const {
  // An empty optional equals no number, so an unknown copy never matches.
  return InController(Index) == Value || InFile(Index) == Value;
}

}  // namespace motion
