#pragma once

// The socket calls' headers: BSD sockets, or Winsock 2 on Windows. The calls
// the network names use (inet_pton) are the same in both.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
