// clang-format off
// First: windows.h defines INFINITE, which the stack's headers declare too.
#include "tests/commport/NetworkPeer.h"
// clang-format on

#include <winsock2.h>

namespace porttest {

// Sockets only: a thread holds handles of its own until it is joined, the
// port's own threads included. No call lists a process's handles
// (GetProcessHandleCount says 0 under Wine), so every value a test process
// can have is asked after; they are multiples of 4, given out from the lowest
// free one.
int OpenHandles() {
  int N = 0;
  for (ULONG_PTR Value = 4; Value < 65536; Value += 4) {
    int Type = 0;
    int Length = sizeof Type;
    if (::getsockopt(static_cast<SOCKET>(Value), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&Type),
                     &Length) == 0)
      ++N;
  }
  return N;
}

}  // namespace porttest
