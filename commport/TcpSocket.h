#pragma once

#include <cstddef>
#include <cstdint>

#include "commport/Line.h"
#include "commport/Sockets.h"

// What the network line asks of the system's sockets: TcpLine.cpp on BSD
// sockets, TcpLineWindows.cpp on Winsock 2. The line's own logic
// (TcpLineCommon.cpp) is the same on both. Failures come back with errno set
// to the POSIX code, Winsock's mapped onto it, so that the callers look at
// one set of codes.
namespace commport::tcpsocket {

// Wide enough for a Winsock SOCKET; NoSocket is INVALID_SOCKET there.
using TSocket = std::intptr_t;
constexpr TSocket NoSocket = -1;

// Makes the sockets usable in this process (Winsock started, once); false
// with errno.
bool Start();
// A non-blocking stream socket of Family, not inherited by child processes;
// NoSocket with errno.
TSocket Open(int Family);
void Close(TSocket Socket);
// Connects Socket by Deadline: 0, or the failure's errno (ETIMEDOUT when the
// deadline came first).
int Connect(TSocket Socket, const sockaddr* Address, socklen_t Length, TLineClock::time_point Deadline);
// A request goes out as soon as it is written, not gathered with the next;
// a far side gone silent shows in time.
void SetLineOptions(TSocket Socket);
// After a receive that brought bytes: acknowledge at once where the system
// has the means.
void AcknowledgeNow(TSocket Socket);
// recv and send that never block nor raise a signal; -1 with errno (EAGAIN
// when nothing can be done now).
ssize_t Receive(TSocket Socket, std::uint8_t* Buffer, std::size_t Count);
ssize_t Send(TSocket Socket, const std::uint8_t* Data, std::size_t Count);
// Waits for Events (POLLIN, POLLOUT) until Deadline: poll's result, with
// Revents; -1 with errno.
int Poll(TSocket Socket, short Events, TLineClock::time_point Deadline, short& Revents);

}  // namespace commport::tcpsocket
