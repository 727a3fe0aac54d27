#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/PtyPair.h"

// The far end of a real pseudo-terminal pair, playing a Modbus RTU slave that
// misbehaves on request. The port under test opens GetPortName(); each request
// the peer reads is answered by the next queued script (or by a well-behaved
// answer when none is queued).
class TPtyPeer {
 public:
  using TFrame = std::vector<std::uint8_t>;
  using TScript = std::function<TFrame(const TFrame& Request)>;

  TPtyPeer();
  ~TPtyPeer();
  TPtyPeer(const TPtyPeer&) = delete;
  TPtyPeer& operator=(const TPtyPeer&) = delete;

  const std::string& GetPortName() const { return FPair.SlavePath(); }
  void Push(TScript Script);
  // Bytes waiting in the port's input queue (the line as the port sees it).
  int PendingAtPort() const;
  // Requests read so far, oldest first.
  std::vector<TFrame> Requests() const;
  // Puts Bytes on the line now, from the calling thread, as a slave that
  // answers out of turn would; false when the line is gone.
  bool Send(const TFrame& Bytes);
  // Answers are written a byte at a time, this many ms apart (0: at once).
  void SetPace(int Ms) { FPaceMs = Ms; }
  // Waits until Count answers have been written out whole.
  bool WaitAnswered(std::size_t Count, int BoundMs);
  // The far end goes away, as an unplugged adapter does.
  void Hangup();

  // A correct answer: holding/input register k reads as 100 + address of k,
  // coils and inputs as alternating bits, writes are echoed.
  static TFrame GoodAnswer(const TFrame& Request);
  static TFrame WithCRC(TFrame Frame);

 private:
  void Run();
  bool ReadRequest(TFrame& Request);
  bool ReadBytes(std::uint8_t* Into, std::size_t Count, int TimeoutMs);
  bool Stopping(int WaitMs);
  void Stop();

  // The pair keeps the slave open, so that the port's input queue can be seen.
  testsupport::TPtyPair FPair{{.KeepSlave = true}};
  int FStop[2] = {-1, -1};
  mutable std::mutex FLock;
  std::deque<TScript> FScripts;
  std::vector<TFrame> FRequests;
  std::size_t FAnswered = 0;
  std::condition_variable FAnsweredChanged;
  std::atomic<int> FPaceMs{0};
  std::thread FThread;
};
