#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/PtyPair.h"

// A Modbus RTU slave on the master end of a real pseudo-terminal that answers
// every request it reads in a way drawn at random: correctly, not at all,
// with noise, or with a frame that is cut, corrupted, foreign, an exception,
// spread over time or late. It keeps a record of every request and of the
// values of every correct answer it put on the line, so that a reader can
// tell whether a value the stack took as good is one the device sent.
class TLinePeer {
 public:
  enum TKind {
    akGood,           // the answer, after a short delay
    akSilent,         // nothing
    akNoise,          // random bytes of random length
    akCut,            // the answer cut short
    akFlipped,        // the answer with one byte changed
    akBadCRC,         // the answer with a wrong CRC
    akOtherStation,   // a well-formed answer of another station
    akOtherFunction,  // a well-formed answer of another read function
    akException,      // an exception answer
    akPieces,         // the answer in pieces, some pauses beyond the port's time-out
    akTrailing,       // the answer followed by noise
    akLate,           // the answer held back until the next request has come
    akOverdue,        // the answer after the port has given up on it, nothing to the next request
    akVeryLate,       // the answer after any wait of the master is over, nothing to the next request
    KindCount
  };
  static const char* KindName(TKind Kind);

  // What the peer read and what it answered, per request (numbered from 1).
  struct TRecord {
    std::uint8_t Station = 0;
    std::uint8_t Function = 0;
    std::uint16_t Address = 0;
    std::uint16_t Count = 0;
    bool Valid = false;  // a well-formed read request with a good CRC
    TKind Kind = akSilent;
    // The well-formed frame sent for this request, if any: its correct
    // answer (Correct) or one of another station or function, with the
    // values it carries. Sent once it went out whole; then when its first
    // and its last byte were written, and when the next bytes on the line
    // after it were (if any have been).
    std::vector<std::uint8_t> Frame;
    bool Correct = false;
    bool Sent = false;
    std::vector<std::uint16_t> Values;
    bool Answered() const { return Correct && Sent; }
    std::chrono::steady_clock::time_point FirstAt{}, LastAt{}, NextAt{};
    // When the peer had read the request whole: no earlier than it was sent.
    std::chrono::steady_clock::time_point ReadAt{};
  };

  // When an overdue answer goes out, after its request came: from the least
  // time in which the port gives up on an answer (GiveUpMs) to half the time
  // after that within which a late answer can still begin (AnswerWaitMs).
  struct TOverdue {
    int GiveUpMs = 0;
    int AnswerWaitMs = 0;
  };

  // TimeoutMs: the port's time-out, which the delays are drawn against. No
  // frame sent for a request of another station claims station Reserved.
  TLinePeer(std::uint64_t Seed, int TimeoutMs, std::uint8_t Reserved, TOverdue Overdue);
  ~TLinePeer();
  TLinePeer(const TLinePeer&) = delete;
  TLinePeer& operator=(const TLinePeer&) = delete;

  bool Valid() const { return FPair.Valid(); }
  const std::string& GetPortName() const { return FPair.SlavePath(); }

  // Waits until Count requests have been read and answered (scheduled);
  // false when the bound passes first.
  bool WaitHandled(std::size_t Count, int BoundMs);
  std::size_t Handled() const;
  TRecord Record(std::size_t Seq) const;
  // The record of Seq once the line after its frame is known up to Until:
  // something followed it, or nothing did by then.
  TRecord RecordAfter(std::size_t Seq, std::chrono::steady_clock::time_point Until);
  std::array<std::uint64_t, KindCount> KindCounts() const;
  // Bytes put on the line so far.
  std::int64_t WrittenBytes() const;

 private:
  using TClock = std::chrono::steady_clock;
  using TFrame = std::vector<std::uint8_t>;
  struct TWrite {
    TClock::time_point Due;
    TFrame Bytes;
    // The request whose correct answer these bytes begin or end (0: none).
    std::size_t Begins = 0, Ends = 0;
  };

  void Run();
  // Takes every whole request out of FIn.
  void TakeRequests();
  void Answer(const TFrame& Request);
  // Queues Bytes Delay after the last queued write (the line keeps the order).
  void Send(TFrame Bytes, std::chrono::milliseconds Delay, std::size_t Begins = 0, std::size_t Ends = 0);
  // Makes the queued writes up to the end of the answer to request Seq due now.
  void SendNow(std::size_t Seq);
  // Sends the correct answer of request Seq in pieces, the first after Delay.
  void SendPieces(const TFrame& Answer, std::size_t Seq, std::chrono::milliseconds Delay);
  bool Flush();
  int Random(int Low, int High);
  std::chrono::milliseconds RandomMs(int Low, int High) {
    return std::chrono::milliseconds(Random(Low, High));
  }
  TFrame AnswerFrame(std::uint8_t Station, std::uint8_t Function, std::uint16_t Count,
                     const std::vector<std::uint16_t>& Values) const;

  testsupport::TPtyPair FPair{{.NonBlocking = true}};
  int FStop[2] = {-1, -1};
  const int FTimeout;
  const std::uint8_t FReserved;
  const TOverdue FOverdue;
  std::mt19937_64 FRandom;
  TFrame FIn;
  std::deque<TWrite> FOut;
  TClock::time_point FLastDue{};
  // The correct answer held back for the next request, and whose it is.
  std::optional<TFrame> FHeld;
  std::size_t FHeldSeq = 0;
  // The request whose answer is overdue, until the next one comes (0: none).
  std::size_t FOverdueSeq = 0;
  // The device is busy with a very late answer: it ignores the next request.
  bool FIgnoreNext = false;
  // The request whose answer the last write ended (0: none).
  std::size_t FFollowed = 0;

  mutable std::mutex FLock;
  std::condition_variable FHandledChanged;
  std::vector<TRecord> FRecords;
  std::array<std::uint64_t, KindCount> FKinds{};
  std::int64_t FWritten = 0;
  std::thread FThread;
};
