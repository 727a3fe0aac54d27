#pragma once

#include <optional>
#include <string>

#include "app/ports/PortHolder.h"
#include "app/ports/PortRecords.h"

namespace ports {

// Why a port could not be opened, in the operator's words: no permission,
// held by another program (with the holder where it is known), or else, in
// English, the system's message for Error, in Russian its own words.
std::string OpenFailureText(const std::string& Path, int Error, const std::string& SystemMessage,
                            const std::optional<TPortHolder>& Holder,
                            TLanguage Language = TLanguage::Russian);

}  // namespace ports
