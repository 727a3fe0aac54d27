/*
 * Opens a TCP connection to a device server and moves the line's bytes through two buffers. Open
 * resolves the name, tries the addresses in turn and, for the COM port scheme, negotiates over
 * Telnet, all against one deadline. Afterwards Receive fills FIn, from which Read serves, while
 * Write queues in FOut, which Flush empties as far as the socket allows. The end of the stream and
 * receive failures are remembered in FEnded and FError until Close, so data already received is
 * delivered first.
 */
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "commport/TcpLine.h"
#include "commport/TcpSocket.h"

// The network line on either system: resolution, the connect bounded by the
// time-out, the COM port agreement and the Telnet framing. The socket calls
// themselves are the system's (commport/TcpSocket.h).
namespace commport {

namespace {

namespace sock = tcpsocket;

struct TAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
};

// A resolution the opener may give up on: the thread that runs it holds
// its own share and finishes alone.
struct TResolution {
  // Guards the fields below, which the resolving thread fills and the opener reads.
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  int Code = 0;
  std::vector<TAddress> Addresses;
};

// Tries Host as an IPv4 literal, then as IPv6. Out is written only on success, and
// sockaddr_storage is large enough for either form.
bool NumericAddress(const std::string& Host, std::uint16_t Port, TAddress& Out) {
  sockaddr_in V4{};
  if (::inet_pton(AF_INET, Host.c_str(), &V4.sin_addr) == 1) {
    V4.sin_family = AF_INET;
    V4.sin_port = htons(Port);
    std::memcpy(&Out.Address, &V4, sizeof V4);
    Out.Length = sizeof V4;
    return true;
  }
  sockaddr_in6 V6{};
  if (::inet_pton(AF_INET6, Host.c_str(), &V6.sin6_addr) == 1) {
    V6.sin6_family = AF_INET6;
    V6.sin6_port = htons(Port);
    std::memcpy(&Out.Address, &V6, sizeof V6);
    Out.Length = sizeof V6;
    return true;
  }
  return false;
}

// getaddrinfo cannot be bounded, so it runs on a thread the opener can
// leave behind at its deadline.
TNetworkOpenFailure Resolve(const TNetworkName& Name, TLineClock::time_point Deadline,
                            std::vector<TAddress>& Out) {
  TAddress Numeric;
  if (NumericAddress(Name.Host, Name.Port, Numeric)) {
    Out.push_back(Numeric);
    return TNetworkOpenFailure::None;
  }
  // The thread may outlive this call, so it shares the state and takes copies of host and port
  // instead of referring to Name.
  auto State = std::make_shared<TResolution>();
  try {
    std::thread([State, Host = Name.Host, Service = std::to_string(Name.Port)] {
      addrinfo Hints{};
      Hints.ai_family = AF_UNSPEC;
      Hints.ai_socktype = SOCK_STREAM;
      Hints.ai_flags = AI_NUMERICSERV;
      addrinfo* List = nullptr;
      const int Code = ::getaddrinfo(Host.c_str(), Service.c_str(), &Hints, &List);
      std::vector<TAddress> Found;
      for (const addrinfo* A = Code == 0 ? List : nullptr; A != nullptr; A = A->ai_next) {
        if (A->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TAddress T;
        std::memcpy(&T.Address, A->ai_addr, A->ai_addrlen);
        T.Length = static_cast<socklen_t>(A->ai_addrlen);
        Found.push_back(T);
      }
      if (List != nullptr) ::freeaddrinfo(List);
      // Taken only after the lookup, to publish the result; held during getaddrinfo it would keep
      // the opener from leaving at its deadline.
      std::lock_guard<std::mutex> G(State->Lock);
      State->Code = Code;
      State->Addresses = std::move(Found);
      State->Finished = true;
      State->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // The thread could not be started, which says nothing about the name, so this is not reported
    // as Unresolved.
    errno = EAGAIN;
    return TNetworkOpenFailure::Other;
  }
  std::unique_lock<std::mutex> L(State->Lock);
  // The predicate covers a result that came before the wait began, as well as spurious wake-ups. A
  // timeout, a failed lookup and an empty list all count as unresolved.
  if (!State->Done.wait_until(L, Deadline, [&] { return State->Finished; }) || State->Code != 0 ||
      State->Addresses.empty()) {
    errno = ENXIO;
    return TNetworkOpenFailure::Unresolved;
  }
  Out = std::move(State->Addresses);
  return TNetworkOpenFailure::None;
}

TNetworkOpenFailure KindOf(int Error) {
  switch (Error) {
    case ECONNREFUSED:
      return TNetworkOpenFailure::Refused;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
      return TNetworkOpenFailure::NoAnswer;
    default:
      return TNetworkOpenFailure::Other;
  }
}

}  // namespace

TNetworkOpenFailure TTcpLine::Open(const TNetworkName& Name, const TLineSettings& S,
                                   std::chrono::milliseconds Bound) {
  Close();
  if (!LineSettingsValid(S)) {
    errno = EINVAL;
    return TNetworkOpenFailure::Other;
  }
  // One deadline for all stages: with a Bound of 3000 ms and a lookup that takes 1200, connect and
  // negotiation share the remaining 1800.
  const auto Deadline = TLineClock::now() + Bound;
  FCharacter = CharacterTime(S);
  TNetworkOpenFailure Kind = Connect(Name, Deadline);
  if (Kind == TNetworkOpenFailure::None && Name.Scheme == TNetworkScheme::ComPort)
    Kind = AgreeComPort(S, Deadline);
  if (Kind != TNetworkOpenFailure::None) {
    // Closing may overwrite errno, which the caller needs beside the returned kind.
    const int Saved = errno;
    Close();
    errno = Saved;
    return Kind;
  }
  errno = 0;
  return TNetworkOpenFailure::None;
}

TNetworkOpenFailure TTcpLine::Connect(const TNetworkName& Name, TLineClock::time_point Deadline) {
  if (!sock::Start()) return TNetworkOpenFailure::Other;
  std::vector<TAddress> Addresses;
  if (const auto Kind = Resolve(Name, Deadline, Addresses); Kind != TNetworkOpenFailure::None) return Kind;
  int Error = ETIMEDOUT;
  // The first address that connects wins. When none does, the last error tried decides the kind:
  // refused, then unreachable, gives NoAnswer.
  for (const TAddress& A : Addresses) {
    const sock::TSocket Socket = sock::Open(A.Address.ss_family);
    if (Socket == sock::NoSocket) {
      Error = errno;
      continue;
    }
    Error = sock::Connect(Socket, reinterpret_cast<const sockaddr*>(&A.Address), A.Length, Deadline);
    if (Error == 0) {
      sock::SetLineOptions(Socket);
      FFd = Socket;
      return TNetworkOpenFailure::None;
    }
    sock::Close(Socket);
    if (Error == ETIMEDOUT) break;  // the time is up for the others as well
  }
  errno = Error;
  return KindOf(Error);
}

TNetworkOpenFailure TTcpLine::AgreeComPort(const TLineSettings& S, TLineClock::time_point Deadline) {
  // Set before anything is received, so that Receive passes the replies through FClient, which is
  // what moves ComPort() on from Pending.
  FTelnet = true;
  FOut = FClient.Start();
  if (!Flush()) return TNetworkOpenFailure::Other;
  while (FClient.ComPort() == telnet::TAnswer::Pending) {
    if (FEnded || FError != 0) {
      errno = FEnded ? ECONNRESET : FError;
      return TNetworkOpenFailure::Other;
    }
    short Revents = 0;
    const int N = sock::Poll(FFd, POLLIN, Deadline, Revents);
    // An interrupted poll is no failure: the loop goes round and polls again until the same
    // deadline.
    if (N < 0 && errno != EINTR) return TNetworkOpenFailure::Other;
    if (N == 0) {
      errno = ETIMEDOUT;
      return TNetworkOpenFailure::NoAnswer;
    }
    if (N > 0) Receive();
  }
  if (FClient.ComPort() == telnet::TAnswer::Refused) {
    errno = EPROTO;
    return TNetworkOpenFailure::NoComPort;
  }
  // Sent only after the option is agreed. Open does not wait for the far side to confirm the
  // settings.
  const telnet::TBytes Settings = telnet::ComPortSettings(S);
  FOut.insert(FOut.end(), Settings.begin(), Settings.end());
  if (!Flush()) return TNetworkOpenFailure::Other;
  return TNetworkOpenFailure::None;
}

// Can be called on a line that is not open. Unsent output is dropped, so a caller that wants it
// delivered runs DrainOutput first; the reset leaves nothing of this connection to the next Open.
void TTcpLine::Close() {
  if (FFd >= 0) sock::Close(FFd);
  FFd = -1;
  FTelnet = false;
  FClient = telnet::TTelnetClient();
  FIn.clear();
  FInAt = 0;
  FOut.clear();
  FEnded = false;
  FError = 0;
}

ssize_t TTcpLine::Receive() {
  std::uint8_t Buffer[4096];
  const ssize_t N = sock::Receive(FFd, Buffer, sizeof Buffer);
  if (N > 0) {
    // A server that sends the rest of an answer only once its first piece
    // is acknowledged would otherwise wait for the delayed acknowledgement.
    sock::AcknowledgeNow(FFd);
    // Storage is reused once all of it has been read; otherwise new data is appended behind the
    // unread bytes.
    if (FInAt == FIn.size()) {
      FIn.clear();
      FInAt = 0;
    }
    if (!FTelnet) {
      FIn.insert(FIn.end(), Buffer, Buffer + N);
    } else {
      // True when nothing was queued before this feed. Only then are new answers sent at once;
      // behind older output they wait their turn for the next Write or WaitWritable.
      const bool Owed = FOut.empty();
      FClient.Feed(Buffer, static_cast<std::size_t>(N), FIn, FOut);
      if (Owed && !FOut.empty() && !Flush()) FError = errno;
    }
  } else if (N == 0) {
    FEnded = true;
  } else if (errno != EAGAIN && errno != EINTR) {
    // Lasting failures only: an empty socket or a signal leaves the line usable.
    FError = errno;
  }
  return N;
}

// True does not mean that all was sent. With 10 bytes queued and 6 taken before EAGAIN, the other
// 4 stay in FOut and the result is still true, so callers check FOut.
bool TTcpLine::Flush() {
  std::size_t Sent = 0;
  bool Ok = true;
  while (Sent < FOut.size()) {
    const ssize_t N = sock::Send(FFd, FOut.data() + Sent, FOut.size() - Sent);
    if (N > 0) {
      Sent += static_cast<std::size_t>(N);
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && errno != EAGAIN) Ok = false;
    break;
  }
  // Keeps the send's errno for the caller while the sent bytes are erased.
  const int Saved = errno;
  FOut.erase(FOut.begin(), FOut.begin() + static_cast<std::ptrdiff_t>(Sent));
  errno = Saved;
  return Ok;
}

ssize_t TTcpLine::Read(std::uint8_t* Buffer, std::size_t Count) {
  // At most one receive per call. If it brings only Telnet commands there is no data, and the read
  // ends with EAGAIN.
  if (!HasData() && !FEnded && FError == 0) Receive();
  if (HasData()) {
    // With 5 bytes buffered and a Count of 3, this call gives 3 and the next one 2, without
    // touching the socket.
    const std::size_t N = std::min(Count, FIn.size() - FInAt);
    std::memcpy(Buffer, FIn.data() + FInAt, N);
    FInAt += N;
    return static_cast<ssize_t>(N);
  }
  if (FEnded) return 0;
  errno = FError != 0 ? FError : EAGAIN;
  return -1;
}

ssize_t TTcpLine::Write(const std::uint8_t* Data, std::size_t Count) {
  if (FError != 0) {
    errno = FError;
    return -1;
  }
  // Older output goes first. While some of it remains, new data is refused with EAGAIN, which
  // keeps the order and limits the queue.
  if (!FOut.empty()) {
    if (!Flush()) return -1;
    if (!FOut.empty()) {
      errno = EAGAIN;
      return -1;
    }
  }
  if (FTelnet)
    telnet::Escape(Data, Count, FOut);
  else
    FOut.assign(Data, Data + Count);
  // What the socket did not take yet stays queued here and goes out first.
  if (!Flush()) {
    FOut.clear();
    return -1;
  }
  // Reports the whole Count even if part is still queued: the line owns those bytes now, and the
  // caller must not send them again.
  return static_cast<ssize_t>(Count);
}

TLineWait TTcpLine::WaitReadable(TLineClock::time_point Deadline) {
  for (;;) {
    // Ready also stands for the end or a failure, which the following Read then reports.
    if (HasData() || FEnded || FError != 0) return TLineWait::Ready;
    short Revents = 0;
    const int N = sock::Poll(FFd, POLLIN, Deadline, Revents);
    // A signal counts as a timeout too, so TimedOut can come before Deadline.
    if (N == 0 || (N < 0 && errno == EINTR)) return TLineWait::TimedOut;
    if (N < 0) return TLineWait::Failed;
    if ((Revents & POLLNVAL) != 0) return TLineWait::Closed;
    const bool Readable = (Revents & POLLIN) != 0;
    if (!Readable && (Revents & (POLLHUP | POLLERR)) == 0) return TLineWait::TimedOut;
    // A hang-up or an error shows in the receive, as the end or the failure.
    if (Receive() < 0 && !Readable && FError == 0) return TLineWait::HungUp;
  }
}

TLineWait TTcpLine::WaitWritable(TLineClock::time_point Deadline) {
  for (;;) {
    short Revents = 0;
    const int N = sock::Poll(FFd, POLLOUT, Deadline, Revents);
    if (N == 0 || (N < 0 && errno == EINTR)) return TLineWait::TimedOut;
    if (N < 0) return TLineWait::Failed;
    if ((Revents & POLLNVAL) != 0) return TLineWait::Closed;
    if ((Revents & POLLOUT) == 0) return TLineWait::HungUp;
    if (!Flush()) return TLineWait::Failed;
    // Ready only once the queue is empty, so that the next Write is not turned away; otherwise it
    // polls again for the rest.
    if (FOut.empty()) return TLineWait::Ready;
  }
}

void TTcpLine::SleepForCharacters(TLineClock::time_point From, std::size_t N,
                                  TLineClock::time_point Deadline) const {
  // At 500 microseconds a character, 8 characters end the sleep 4 ms after From, or at Deadline if
  // that is sooner. A moment already past returns at once.
  std::this_thread::sleep_until(std::min(Deadline, From + FCharacter * static_cast<std::int64_t>(N)));
}

void TTcpLine::DiscardInput() {
  FIn.clear();
  FInAt = 0;
  // Commands among the dropped bytes are still answered; a line that never
  // falls quiet cannot hold the caller.
  for (int Reads = 0; Reads < 64 && FFd >= 0 && !FEnded && FError == 0 && Receive() > 0; ++Reads) {
    FIn.clear();
    FInAt = 0;
  }
}

void TTcpLine::DiscardInputAndOutput() {
  DiscardInput();
  // Comes second, since discarding input can queue new Telnet answers; these are dropped too if
  // still unsent.
  FOut.clear();
}

void TTcpLine::DrainOutput(TLineClock::time_point Deadline) {
  // Waits for the socket to take the queue, not for the far side to receive it. A timeout, signal
  // or failure ends it with the rest still queued.
  while (FFd >= 0 && !FOut.empty())
    if (WaitWritable(Deadline) != TLineWait::Ready) break;
}

}  // namespace commport
