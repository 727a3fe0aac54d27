// Idle cost of a protocol driver's three worker threads, and how quickly a
// queued request still gets through. Prints one line per situation.
//
// Idle cost: voluntary context switches (thread wake-ups) and CPU time of
// the whole process while the main thread sleeps for one second.
// Latency: from ScanWrite to the start of the device write, and from
// ScanRead to the delivery of its value, both while the threads were idle.
// Scanning: the Modbus driver with four input tags scanned in the background
// (as the input monitor does) over a port whose slave answers in the time
// a 9600 baud line takes, with the device exchanges per second beside the
// wake-ups.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "modbus/CRC16.h"
#include "modbus/ModBusRTUDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/protocol/ProtocolFixture.h"

using namespace fixture;
using Clock = std::chrono::steady_clock;

namespace {

struct TUsage {
  long Switches;
  double CpuMs;
};

TUsage Usage() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  const double Cpu =
      (U.ru_utime.tv_sec + U.ru_stime.tv_sec) * 1e3 + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e3;
  return {U.ru_nvcsw, Cpu};
}

// Counts the commands it carries; a slave answers every read of inputs
// (function 2) with all inputs off. Between the write and the read the port
// waits its write-read delay, or as long as the request and the answer take
// on a 9600 baud line if that is longer.
class TInputsPort : public testsupport::TNoDevicePort {
 public:
  explicit TInputsPort(int WriteReadDelayMs = 0) : FDelay(std::chrono::milliseconds(WriteReadDelayMs)) {}
  std::atomic<long> Exchanges{0};

 protected:
  void WritePacket(TIOPacket& Packet) override {
    ++Exchanges;
    const std::uint8_t* F = Packet.BufferToWrite.Data();
    Packet.Written = Packet.ToWrite;
    Packet.WriteIOResult = iorOK;
    FAnswer.clear();
    FLineTime = std::chrono::microseconds(1042 * Packet.ToWrite);
    if (Packet.ToWrite < 8 || F[1] != 2) return;
    const int Count = (((F[4] << 8) | F[5]) + 7) / 8;
    BYTES A(static_cast<std::size_t>(3 + Count + 2));
    A[0] = F[0];
    A[1] = 2;
    A[2] = static_cast<std::uint8_t>(Count);
    WriteCRC16(A);
    FAnswer.assign(A.Data(), A.Data() + A.size());
    FLineTime += std::chrono::microseconds(1042 * A.size());
  }
  void PauseBetweenWriteRead() override {
    std::this_thread::sleep_for(std::max<Clock::duration>(FDelay, FLineTime));
  }
  // The rest of an answer is read behind the bytes already in.
  void ReadPacket(TIOPacket& Packet) override {
    while (Packet.Received < Packet.ToRead && !FAnswer.empty()) {
      Packet.BufferToRead[Packet.Received++] = FAnswer.front();
      FAnswer.erase(FAnswer.begin());
    }
    Packet.ReadIOResult = Packet.Received < Packet.ToRead ? iorTimeOut : iorOK;
  }

 private:
  Clock::duration FDelay;
  Clock::duration FLineTime{};
  std::vector<std::uint8_t> FAnswer;
};

void Idle(const char* What, int Seconds = 2, const std::atomic<long>* Exchanges = nullptr) {
  // Let the threads settle, then measure.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const TUsage A = Usage();
  const long E0 = Exchanges != nullptr ? Exchanges->load() : 0;
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  const TUsage B = Usage();
  std::printf("%-48s %8.1f wake-ups/s %7.3f %% of a core", What,
              static_cast<double>(B.Switches - A.Switches) / Seconds, (B.CpuMs - A.CpuMs) / (Seconds * 10.0));
  if (Exchanges != nullptr)
    std::printf(" %6.1f exchanges/s", static_cast<double>(Exchanges->load() - E0) / Seconds);
  std::printf("\n");
}

// The Modbus driver scanning four inputs every 250 ms. With Closed, also
// before the port opens and after it closed again.
void ScanningInputs(const char* What, int WriteReadDelayMs, bool ReadSomethingAlways, bool Closed) {
  TInputsPort Port(WriteReadDelayMs);
  auto D = std::make_unique<TModBusRTUDriver>(nullptr);
  D->SetReadSomethingAlways(ReadSomethingAlways);
  D->SetCommunicationPort(&Port);
  D->AfterConstruction();
  std::vector<std::unique_ptr<TPLCTagNumber>> Tags;
  for (std::uint32_t Address = 2; Address <= 5; ++Address) {
    auto T = std::make_unique<TPLCTagNumber>(nullptr);
    T->SetPLCStation(247);
    T->SetMemAddress(Address);
    T->SetMemReadFunction(2);
    T->SetUpdateTime(250);
    T->SetAutoRead(true);
    T->SetProtocolDriver(D.get());
    Tags.push_back(std::move(T));
  }
  if (Closed) Idle("Modbus, port closed, four input tags", 2, &Port.Exchanges);
  Port.SetActive(true);
  // Deliveries run on the main thread: it pumps while another thread
  // measures, waking only for a delivery (or once a second).
  std::atomic<bool> Stop{false};
  auto Measure = std::thread([&] {
    Idle(What, 3, &Port.Exchanges);
    Stop = true;
  });
  while (!Stop) platform::CheckSynchronize(1000);
  Measure.join();
  Port.SetActive(false);
  platform::CheckSynchronize(50);
  if (Closed) Idle("Modbus, port closed again, four input tags", 2, &Port.Exchanges);
  Tags.clear();
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

}  // namespace

int main() {
  {
    auto D = std::make_unique<TMemDriver>();
    TMemPort Port;
    D->SetCommunicationPort(&Port);
    D->AfterConstruction();
    Idle("port closed, no tag registered");
    Port.SetActive(true);
    Idle("port open, no tag registered");

    TScheduledTag T(1000);
    T.Valid = true;
    D->AddTag(&T);
    Idle("port open, one tag due in 1000 ms");
    Port.SetActive(false);
    Idle("port closed, one tag registered");
    D->RemoveTag(&T);
    Port.SetActive(true);

    // Latencies, each request made after the threads went back to sleep.
    TReceiver R;
    std::vector<double> WriteStart, ReadDone;
    Clock::time_point Queued;
    D->OnWrite = [&](const TTagRec&) {
      WriteStart.push_back(std::chrono::duration<double, std::milli>(Clock::now() - Queued).count());
    };
    for (int I = 0; I < 50; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Queued = Clock::now();
      D->ScanWrite(R.Rec(1), {1});
      PumpUntil([&] { return R.Got.size() == static_cast<std::size_t>(2 * I + 1); });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto T0 = Clock::now();
      D->ScanRead(R.Rec(1));
      PumpUntil([&] { return R.Got.size() == static_cast<std::size_t>(2 * I + 2); });
      ReadDone.push_back(std::chrono::duration<double, std::milli>(Clock::now() - T0).count());
    }
    std::printf("%-48s %8.3f ms median\n", "ScanWrite to device write", Median(WriteStart));
    std::printf("%-48s %8.3f ms median\n", "ScanRead to delivery on the main thread", Median(ReadDone));
  }

  // As the input monitor has it: ReadSomethingAlways keeps the line busy,
  // rereading the stalest block whenever none is due. The first line's port
  // answers at once; the second waits the 100 ms write-read delay of the
  // operator's port, as a real line does.
  ScanningInputs("Modbus, port open, four input tags every 250 ms", 0, true, true);
  ScanningInputs("  the same, 100 ms write-read delay", 100, true, false);
  // Only what falls due is read: one block four times a second.
  ScanningInputs("  the same, ReadSomethingAlways off", 0, false, false);

  // For comparison: four threads that look for work every millisecond.
  {
    std::atomic<bool> Stop{false};
    std::vector<std::thread> Pollers;
    for (int I = 0; I < 4; ++I)
      Pollers.emplace_back([&] {
        TCrossEvent Work(nullptr, false, false, "");
        while (!Stop) Work.WaitFor(1);
      });
    Idle("reference: four threads polling every 1 ms");
    Stop = true;
    for (auto& P : Pollers) P.join();
  }
  return 0;
}
