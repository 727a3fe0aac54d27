/*
 * Counts open descriptors from /proc/self/fd, the walk's own included.
 */
#include "tests/commport/NetworkPeer.h"
#include "tests/commport/PortTestSupport.h"

namespace porttest {

int OpenHandles() { return OpenDescriptors(); }

}  // namespace porttest
