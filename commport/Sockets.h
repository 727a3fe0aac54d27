#pragma once

// The socket calls' headers: BSD sockets, or Winsock 2 on Windows. The calls
// the network names and the network line share (inet_pton, getaddrinfo,
// sockaddr_storage, the poll flags) are the same in both; the rest is behind
// commport/TcpSocket.h.
#ifdef _WIN32
// windows.h comes in with Winsock: without its min and max macros, and
// without the parts nothing here uses.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
// The C runtime has no code for a host that is down; Winsock's own stands in.
#ifndef EHOSTDOWN
#define EHOSTDOWN WSAEHOSTDOWN
#endif
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif
