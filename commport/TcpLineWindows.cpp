#include <algorithm>
#include <cerrno>
#include <climits>

#include "commport/SerialLine.h"
#include "commport/TcpSocket.h"

// The network line's socket calls on Winsock 2. Winsock reports its own
// codes (WSAGetLastError); they are set into errno as the POSIX codes the
// line and its callers look at.
namespace commport::tcpsocket {

namespace {

SOCKET Handle(TSocket Socket) { return static_cast<SOCKET>(Socket); }

int ErrnoOf(int Code) {
  switch (Code) {
    case 0:
      return 0;
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEINPROGRESS:
      return EINPROGRESS;
    case WSAEINTR:
      return EINTR;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEHOSTDOWN:
      return EHOSTDOWN;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAENETRESET:
      return ENETRESET;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAENOTSOCK:
      return EBADF;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAEMFILE:
      return EMFILE;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAEACCES:
      return EACCES;
    case WSAEINVAL:
    case WSAEFAULT:
      return EINVAL;
    case WSASYSNOTREADY:
    case WSAVERNOTSUPPORTED:
    case WSANOTINITIALISED:
      return ENOSYS;
    default:
      return EIO;
  }
}

int LastError() { return ErrnoOf(::WSAGetLastError()); }

}  // namespace

bool Start() {
  // Once for the process, never cleaned up: the process's end does that,
  // and a socket may be open until then.
  static const int Code = [] {
    WSADATA Data;
    return ::WSAStartup(MAKEWORD(2, 2), &Data);
  }();
  if (Code == 0) return true;
  errno = ErrnoOf(Code);
  return false;
}

TSocket Open(int Family) {
  const SOCKET S = ::WSASocketW(Family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (S == INVALID_SOCKET) {
    errno = LastError();
    return NoSocket;
  }
  u_long On = 1;
  if (::ioctlsocket(S, FIONBIO, &On) != 0) {
    errno = LastError();
    ::closesocket(S);
    return NoSocket;
  }
  return static_cast<TSocket>(S);
}

void Close(TSocket Socket) { ::closesocket(Handle(Socket)); }

int Connect(TSocket Socket, const sockaddr* Address, socklen_t Length, TLineClock::time_point Deadline) {
  const SOCKET S = Handle(Socket);
  if (::connect(S, Address, Length) == 0) return 0;
  const int Code = ::WSAGetLastError();
  if (Code != WSAEWOULDBLOCK && Code != WSAEINPROGRESS) return ErrnoOf(Code);
  // select, not WSAPoll: before Windows 10 2004 WSAPoll does not report a
  // failed connect, the wait would last to the deadline. select reports it
  // in the exception set.
  fd_set Writable, Failed;
  FD_ZERO(&Writable);
  FD_ZERO(&Failed);
  FD_SET(S, &Writable);
  FD_SET(S, &Failed);
  const int Ms = MsLeft(Deadline);
  timeval Left{Ms / 1000, (Ms % 1000) * 1000};
  const int N = ::select(0, nullptr, &Writable, &Failed, &Left);
  if (N == SOCKET_ERROR) return LastError();
  if (N == 0) return ETIMEDOUT;
  int Error = 0;
  int ErrorLength = sizeof Error;
  if (::getsockopt(S, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&Error), &ErrorLength) != 0)
    return LastError();
  return ErrnoOf(Error);
}

void SetLineOptions(TSocket Socket) {
  const BOOL On = TRUE;
  ::setsockopt(Handle(Socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On), sizeof On);
  ::setsockopt(Handle(Socket), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&On), sizeof On);
}

// Windows has no switch for an acknowledgement at once.
void AcknowledgeNow(TSocket) {}

ssize_t Receive(TSocket Socket, std::uint8_t* Buffer, std::size_t Count) {
  const SOCKET S = Handle(Socket);
  const int N =
      ::recv(S, reinterpret_cast<char*>(Buffer), static_cast<int>(std::min<std::size_t>(Count, INT_MAX)), 0);
  if (N == SOCKET_ERROR) {
    errno = LastError();
    return -1;
  }
  // Wine answers a reset connection as one closed in order, the reset seen
  // only in the poll's error flag; Windows itself fails the recv.
  WSAPOLLFD P{S, POLLIN, 0};
  if (N == 0 && ::WSAPoll(&P, 1, 0) == 1 && (P.revents & POLLERR) != 0) {
    errno = ECONNRESET;
    return -1;
  }
  return N;
}

// Winsock raises no signal for a closed connection: no flag needed.
ssize_t Send(TSocket Socket, const std::uint8_t* Data, std::size_t Count) {
  const int N = ::send(Handle(Socket), reinterpret_cast<const char*>(Data),
                       static_cast<int>(std::min<std::size_t>(Count, INT_MAX)), 0);
  if (N == SOCKET_ERROR) {
    errno = LastError();
    return -1;
  }
  return N;
}

int Poll(TSocket Socket, short Events, TLineClock::time_point Deadline, short& Revents) {
  WSAPOLLFD P{Handle(Socket), Events, 0};
  const int N = ::WSAPoll(&P, 1, MsLeft(Deadline));
  Revents = P.revents;
  if (N == SOCKET_ERROR) {
    errno = LastError();
    return -1;
  }
  return N;
}

}  // namespace commport::tcpsocket
