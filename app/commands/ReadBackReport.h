#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/ProtocolTypes.h"

namespace app {

// What the read-back tells the operator when not every value came in, in
// the windows' language: why, and which values (grouped by motion) were not
// read. Outcomes are indexed as the model's values; none for a value that
// was never asked for. Empty when every value was read.
std::string ReadBackReport(const std::vector<std::optional<TProtocolIOResult>>& Outcomes, bool StoppedSilent,
                           bool Cancelled);

// The values of Missing (indexed as the model's values), by motion: "движение
// 1 (скорость перемещения, ускорение); режим работы".
std::string ValueList(const std::vector<bool>& Missing);

}  // namespace app
