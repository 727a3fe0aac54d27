#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

  const std::string& GetPortName() const { return FName; }
  void Push(TScript Script);
  // Bytes waiting in the port's input queue (the line as the port sees it).
  int PendingAtPort() const;
  // Requests read so far, oldest first.
  std::vector<TFrame> Requests() const;

  // A correct answer: holding/input register k reads as 100 + address of k,
  // coils and inputs as alternating bits, writes are echoed.
  static TFrame GoodAnswer(const TFrame& Request);
  static TFrame WithCRC(TFrame Frame);

 private:
  void Run();
  bool ReadRequest(TFrame& Request);
  bool ReadBytes(std::uint8_t* Into, std::size_t Count, int TimeoutMs);

  int FMaster = -1;
  int FSlave = -1;
  int FStop[2] = {-1, -1};
  std::string FName;
  mutable std::mutex FLock;
  std::deque<TScript> FScripts;
  std::vector<TFrame> FRequests;
  std::thread FThread;
};
