/*
 * Wraps the BSD socket calls so the network line above never touches a descriptor directly.
 * Sockets are non-blocking from creation, so sends and receives return at once and waiting happens
 * in poll, bounded by the caller's deadline. Connect returns its error code, the other calls leave
 * theirs in errno.
 */
#include <unistd.h>

#include <cerrno>

#include "commport/SerialLine.h"
#include "commport/TcpSocket.h"

// The network line's socket calls on BSD sockets.
namespace commport::tcpsocket {

namespace {

int Fd(TSocket Socket) { return static_cast<int>(Socket); }

}  // namespace

bool Start() { return true; }

TSocket Open(int Family) { return ::socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

void Close(TSocket Socket) { ::close(Fd(Socket)); }

int Connect(TSocket Socket, const sockaddr* Address, socklen_t Length, TLineClock::time_point Deadline) {
  if (::connect(Fd(Socket), Address, Length) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  // An interrupted connect goes on in the kernel, so it is awaited like one in progress. The time
  // left is computed anew on each pass, so signals don't stretch the deadline.
  for (;;) {
    pollfd P{Fd(Socket), POLLOUT, 0};
    const int N = ::poll(&P, 1, MsLeft(Deadline));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return errno;
    if (N == 0) return ETIMEDOUT;
    // A failed connect also ends the poll; only SO_ERROR tells the two outcomes apart.
    int Error = 0;
    socklen_t ErrorLength = sizeof Error;
    if (::getsockopt(Fd(Socket), SOL_SOCKET, SO_ERROR, &Error, &ErrorLength) != 0) return errno;
    return Error;
  }
}

void SetLineOptions(TSocket Socket) {
  const int On = 1;
  ::setsockopt(Fd(Socket), IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  ::setsockopt(Fd(Socket), SOL_SOCKET, SO_KEEPALIVE, &On, sizeof On);
}

void AcknowledgeNow(TSocket Socket) {
  // The kernel falls back to delayed acknowledgements on its own: set again
  // after every receive.
  const int On = 1;
  ::setsockopt(Fd(Socket), IPPROTO_TCP, TCP_QUICKACK, &On, sizeof On);
}

ssize_t Receive(TSocket Socket, std::uint8_t* Buffer, std::size_t Count) {
  return ::recv(Fd(Socket), Buffer, Count, MSG_DONTWAIT);
}

ssize_t Send(TSocket Socket, const std::uint8_t* Data, std::size_t Count) {
  // Without MSG_NOSIGNAL, a send to a closed connection would raise SIGPIPE instead of failing
  // with EPIPE.
  return ::send(Fd(Socket), Data, Count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int Poll(TSocket Socket, short Events, TLineClock::time_point Deadline, short& Revents) {
  pollfd P{Fd(Socket), Events, 0};
  const int N = ::poll(&P, 1, MsLeft(Deadline));
  Revents = P.revents;
  return N;
}

}  // namespace commport::tcpsocket
