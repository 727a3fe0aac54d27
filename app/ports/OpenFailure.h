#pragma once

#include <optional>
#include <string>

#include "app/ports/PortHolder.h"
#include "app/ports/PortRecords.h"
#include "commport/TcpLine.h"

namespace ports {

// Why a port could not be opened, in the operator's words: no permission,
// held by another program (with the holder where it is known), or else, in
// English, the system's message for Error, in Russian its own words.
std::string OpenFailureText(const std::string& Path, int Error, const std::string& SystemMessage,
                            const std::optional<TPortHolder>& Holder,
                            TLanguage Language = TLanguage::Russian);

// Why a network line Name could not be opened: refused, a host name that
// does not resolve, no answer within BoundMs, no COM port option, or else
// the system's message (English) or its code (Russian).
std::string NetworkOpenFailureText(const std::string& Name, commport::TNetworkOpenFailure Kind, int Error,
                                   const std::string& SystemMessage, int BoundMs,
                                   TLanguage Language = TLanguage::Russian);

}  // namespace ports
