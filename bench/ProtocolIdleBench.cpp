// Idle cost of a protocol driver's three worker threads, and how quickly a
// queued request still gets through. Prints one line per situation.
//
// Idle cost: voluntary context switches (thread wake-ups) and CPU time of
// the whole process while the main thread sleeps for one second.
// Latency: from ScanWrite to the start of the device write, and from
// ScanRead to the delivery of its value, both while the threads were idle.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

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
  const double Cpu = (U.ru_utime.tv_sec + U.ru_stime.tv_sec) * 1e3 + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e3;
  return {U.ru_nvcsw, Cpu};
}

void Idle(const char* What, int Seconds = 2) {
  // Let the threads settle, then measure.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const TUsage A = Usage();
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  const TUsage B = Usage();
  std::printf("%-48s %8.1f wake-ups/s %7.3f %% of a core\n", What,
              static_cast<double>(B.Switches - A.Switches) / Seconds, (B.CpuMs - A.CpuMs) / (Seconds * 10.0));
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
    Idle("port closed, one tag registered (50 ms polls)");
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
