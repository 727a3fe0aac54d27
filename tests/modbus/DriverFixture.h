#pragma once

// Fixtures for the Modbus driver tests: a port that models a line in memory
// (a slave answers each written frame; reads take what the line holds), a
// driver whose scan cycle runs only when the test calls it, and block texts.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commport/CommPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "platform/MainThread.h"
#include "protocol/ScanThread.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/NoDevicePort.h"
#include "tests/common/Pump.h"
#include "tests/common/TagSetup.h"
#include "tests/modbus/Hex.h"
#include "tests/modbus/PtyPeer.h"

namespace mbtest {

using TFrame = std::vector<std::uint8_t>;

using testsupport::PumpUntil;

// A line in memory. Every written frame goes to Slave, whose answer is put on
// the line; a read takes what the line holds and times out when it is short.
// Events records "W <hex>" and "R <count>" in order.
class TLinePort : public testsupport::TNoDevicePort {
 public:
  explicit TLinePort(TComponent* AOwner = nullptr) : TNoDevicePort(AOwner) {}

  std::function<TFrame(const TFrame&)> Slave = [](const TFrame& Req) { return TPtyPeer::GoodAnswer(Req); };
  std::deque<std::uint8_t> Line;
  std::vector<std::string> Events;
  std::vector<std::uint32_t> Delays;
  // Runs inside every read half, on the thread of the command.
  std::function<void()> DuringRead;

 protected:
  void WritePacket(TIOPacket& Packet) override {
    const TFrame Frame(Packet.BufferToWrite.Data(), Packet.BufferToWrite.Data() + Packet.ToWrite);
    Events.push_back("W " + ToHex(BYTES(Frame)));
    Delays.push_back(FDelayBetweenCmds);
    Packet.Written = Packet.ToWrite;
    Packet.WriteIOResult = iorOK;
    if (Slave) {
      const TFrame Answer = Slave(Frame);
      Line.insert(Line.end(), Answer.begin(), Answer.end());
    }
  }
  std::int32_t DiscardInputUntilQuiet() override {
    const auto N = static_cast<std::int32_t>(Line.size());
    Events.push_back("D " + std::to_string(N));
    Line.clear();
    return N;
  }
  void ReadPacket(TIOPacket& Packet) override {
    Events.push_back("R " + std::to_string(Packet.ToRead - Packet.Received));
    if (DuringRead) DuringRead();
    while (Packet.Received < Packet.ToRead && !Line.empty()) {
      Packet.BufferToRead[Packet.Received++] = Line.front();
      Line.pop_front();
    }
    Packet.ReadIOResult = Packet.Received < Packet.ToRead ? iorTimeOut : iorOK;
  }
};

// The RTU driver with its insides open to the tests. Its scan cycle runs only
// when the test thread calls it; the scan thread's own cycles sleep.
class TTestDriver : public TModBusRTUDriver {
 public:
  explicit TTestDriver(TComponent* AOwner = nullptr) : TModBusRTUDriver(AOwner) {}
  ~TTestDriver() override { BeforeDestruction(); }

  using TModBusDriver::FindStation;
  using TModBusDriver::PInternalDelayBetweenCmds;
  using TModBusDriver::PModbusPLC;
  using TProtocolDriver::FReadCS;

  // One scan cycle on the calling thread, with the driver's locks.
  std::int32_t Scan() {
    std::int32_t NeedSleep = 0;
    FScanner = std::this_thread::get_id();
    SafeScanRead(nullptr, NeedSleep);
    FScanner = std::thread::id();
    return NeedSleep;
  }
  TProtocolIOResult GetValue(const TTagRec& Rec, TScanReadRec& Values) {
    SafeGetValue(Rec, Values);
    return Values.LastQueryResult;
  }

 protected:
  void DoScanRead(TObject* Sender, std::int32_t& NeedSleep) override {
    if (std::this_thread::get_id() != FScanner.load()) {
      NeedSleep = ScanSleepUntilWoken;
      return;
    }
    TModBusRTUDriver::DoScanRead(Sender, NeedSleep);
  }

 private:
  std::atomic<std::thread::id> FScanner{};
};

using testsupport::MakeTag;
using testsupport::TTagSetup;

// Blocks of a map as "[start..end]" texts.
inline std::vector<std::string> BlocksOf(const TPLCMemoryManager& Map) {
  std::vector<std::string> Out;
  for (const auto& B : Map.Blocks)
    Out.push_back("[" + std::to_string(B->GetAddressStart()) + ".." + std::to_string(B->GetAddressEnd()) +
                  "]");
  return Out;
}

}  // namespace mbtest
