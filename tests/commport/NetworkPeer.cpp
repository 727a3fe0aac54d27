/*
 * Plays the far end of a TCP link on the loopback interface. TServer listens there and hands one
 * accepted connection to a test's function on its own thread, while the free functions open, read,
 * write and close sockets from the test's side. TTelnetPeer gathers received bytes in Raw, and
 * Parse sorts them into data, negotiations and subnegotiations. Reads poll in slices of 20 ms, so
 * deadlines and stop conditions are checked even on a silent line.
 */
#include "tests/commport/NetworkPeer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "commport/TcpSocket.h"
#include "commport/Telnet.h"

namespace porttest {

namespace sock = commport::tcpsocket;
namespace telnet = commport::telnet;

namespace {

sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(Port);
  return A;
}

// Whether Socket has something to read within TimeoutMs.
bool Readable(TSocket Socket, int TimeoutMs) {
  short Revents = 0;
  return sock::Poll(Socket, POLLIN, Clock::now() + std::chrono::milliseconds(TimeoutMs), Revents) > 0;
}

}  // namespace

// Returns early once Count bytes are in or the connection ends; at the deadline the result is
// simply shorter, so callers compare its size or contents.
Bytes ReadSome(TSocket Socket, std::size_t Count, int TimeoutMs) {
  Bytes Got;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (Got.size() < Count && Clock::now() < Deadline) {
    if (!Readable(Socket, 20)) continue;
    std::uint8_t B[512];
    // Capped at what is still wanted, so bytes beyond Count stay in the socket for the next read.
    const ssize_t N = sock::Receive(Socket, B, std::min(sizeof B, Count - Got.size()));
    if (N < 0 && errno == EAGAIN) continue;
    if (N <= 0) break;
    Got.insert(Got.end(), B, B + N);
  }
  return Got;
}

void Send(TSocket Socket, const Bytes& Data) {
  ASSERT_EQ(sock::Send(Socket, Data.data(), Data.size()), static_cast<ssize_t>(Data.size()));
}

void ResetOnClose(TSocket Socket) {
  // Linger on with zero seconds makes close send a reset instead of an orderly end of stream.
  const linger L{1, 0};
  ::setsockopt(Socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&L), sizeof L);
}

TSocket ConnectLoopback(std::uint16_t Port, int BoundMs) {
  if (!sock::Start()) return -1;
  const TSocket Socket = sock::Open(AF_INET);
  if (Socket == sock::NoSocket) return -1;
  const sockaddr_in A = Loopback(Port);
  if (sock::Connect(Socket, reinterpret_cast<const sockaddr*>(&A), sizeof A,
                    Clock::now() + std::chrono::milliseconds(BoundMs)) == 0)
    return Socket;
  sock::Close(Socket);
  return -1;
}

void CloseSocket(TSocket Socket) { sock::Close(Socket); }

TServer::TServer(int Backlog) {
  if (!sock::Start()) return;
  FSocket = sock::Open(AF_INET);
  // Port 0 lets the system pick a free port; getsockname then writes the chosen one into A.
  sockaddr_in A = Loopback(0);
  socklen_t L = sizeof A;
  if (FSocket != sock::NoSocket && ::bind(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
      ::listen(FSocket, Backlog) == 0 && ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&A), &L) == 0)
    FPort = ntohs(A.sin_port);
}

TServer::~TServer() {
  // The thread still uses FSocket, so it has to end before the listener closes.
  if (FThread.joinable()) FThread.join();
  CloseListener();
}

void TServer::CloseListener() {
  if (FSocket != sock::NoSocket) sock::Close(FSocket);
  FSocket = sock::NoSocket;
}

// Body borrows the socket, which is closed once it returns. A second call needs FThread joined
// first, since assigning to a joinable std::thread terminates the program.
void TServer::Serve(std::function<void(TSocket)> Body) {
  FThread = std::thread([this, Body = std::move(Body)] {
    if (Readable(FSocket, 10000)) {
      const TSocket C = static_cast<TSocket>(::accept(FSocket, nullptr, nullptr));
      if (C != sock::NoSocket) {
        Body(C);
        sock::Close(C);
      }
    }
    // Set even if nobody connected within ten seconds.
    FDone.SetEvent();
  });
}

void TTelnetPeer::Pump(int TimeoutMs, const std::function<bool()>& Done) {
  const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done() && Clock::now() < Deadline) {
    if (!Readable(Socket, 20)) continue;
    std::uint8_t B[512];
    const ssize_t N = sock::Receive(Socket, B, sizeof B);
    if (N < 0 && errno == EAGAIN) continue;
    if (N <= 0) return;  // the port closed
    Raw.insert(Raw.end(), B, B + N);
    Parse();
  }
}

bool TTelnetPeer::Negotiated(std::uint8_t Verb, std::uint8_t Option) const {
  return std::find(Negotiations.begin(), Negotiations.end(), std::make_pair(Verb, Option)) !=
         Negotiations.end();
}

// An incomplete sequence stays in Raw until Pump appends more.
void TTelnetPeer::Parse() {
  for (;;) {
    if (Raw.empty()) return;
    if (Raw[0] != telnet::IAC) {
      Data.push_back(Raw[0]);
      Raw.erase(Raw.begin());
      continue;
    }
    if (Raw.size() < 2) return;
    if (Raw[1] == telnet::IAC) {
      Data.push_back(0xFF);
      Raw.erase(Raw.begin(), Raw.begin() + 2);
    } else if (Raw[1] >= telnet::WILL) {
      if (Raw.size() < 3) return;
      Negotiations.emplace_back(Raw[1], Raw[2]);
      Raw.erase(Raw.begin(), Raw.begin() + 3);
    } else if (Raw[1] == telnet::SB) {
      Bytes Sb;
      std::size_t I = 2;
      for (; I + 1 < Raw.size(); ++I) {
        if (Raw[I] == telnet::IAC && Raw[I + 1] == telnet::SE) break;
        // A doubled IAC stands for one data byte: FF FA 2C 01 FF FF FF F0 yields 2C 01 FF.
        if (Raw[I] == telnet::IAC && Raw[I + 1] == telnet::IAC) ++I;
        Sb.push_back(Raw[I]);
      }
      // No end marker yet: Sb is dropped and rebuilt from Raw next time.
      if (I + 1 >= Raw.size()) return;
      Subnegotiations.push_back(Sb);
      Raw.erase(Raw.begin(), Raw.begin() + static_cast<std::ptrdiff_t>(I + 2));
    } else {
      Raw.erase(Raw.begin(), Raw.begin() + 2);
    }
  }
}

}  // namespace porttest
