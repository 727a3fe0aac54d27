// Registering 10,000 numeric tags for scanning on one station of the RTU
// driver, and unregistering them again: time (wall and CPU) and resident
// memory. No port is attached, so no byte moves; what is measured is the tag
// registry and the regrouping of the station's address maps.
//
// Layouts: "dense" packs the registers next to each other (blocks of 125,
// 80 blocks); "sparse" leaves 20 addresses between tags (every tag its own
// block); "reverse" registers the dense addresses from the top down.
//
// Then the idle cost of the driver's threads with nothing to read on the
// line: no tag, and tags registered while no port is attached.
//
//   build/bench/bench_tags_register [--tags N]

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modbus/ModBusRTUDriver.h"
#include "tags/PLCTagNumber.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return T.tv_sec * 1e3 + T.tv_nsec / 1e6;
}

// Resident set size in KiB.
long RssKiB() {
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("VmRSS:", 0) == 0) return std::strtol(Line.c_str() + 6, nullptr, 10);
  return -1;
}

struct TSpan {
  Clock::time_point Wall = Clock::now();
  double Cpu = CpuMs();
  double WallMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - Wall).count(); }
  double CpuSpent() const { return CpuMs() - Cpu; }
};

// Exposes the station maps for the figures.
class TBenchDriver : public TModBusRTUDriver {
 public:
  TBenchDriver() : TModBusRTUDriver(nullptr) {}
  ~TBenchDriver() override { BeforeDestruction(); }
  std::size_t Blocks() const {
    std::size_t N = 0;
    for (const TModBusPLC& P : PModbusPLC) N += P.Registers->Blocks.size();
    return N;
  }
};

void Run(const char* Layout, int Count, int Stride, bool Reverse) {
  const long Rss0 = RssKiB();
  auto Driver = std::make_unique<TBenchDriver>();
  std::vector<std::unique_ptr<TPLCTagNumber>> Tags;
  Tags.reserve(static_cast<std::size_t>(Count));

  TSpan Make;
  for (int i = 0; i < Count; ++i) {
    const int k = Reverse ? Count - 1 - i : i;
    auto T = std::make_unique<TPLCTagNumber>(nullptr);
    T->SetPLCStation(247);
    T->SetMemAddress(static_cast<std::uint32_t>(k * Stride));
    T->SetMemReadFunction(3);
    T->SetMemWriteFunction(6);
    Tags.push_back(std::move(T));
  }
  const double MakeWall = Make.WallMs(), MakeCpu = Make.CpuSpent();
  const long Rss1 = RssKiB();

  // Binding a tag that reads automatically registers it with the driver.
  TSpan Add;
  for (auto& T : Tags) T->SetProtocolDriver(Driver.get());
  const double AddWall = Add.WallMs(), AddCpu = Add.CpuSpent();
  const long Rss2 = RssKiB();
  const std::size_t Blocks = Driver->Blocks();
  const int Registered = Driver->GetTagCount();

  TSpan Del;
  for (auto& T : Tags) T->SetProtocolDriver(nullptr);
  const double DelWall = Del.WallMs(), DelCpu = Del.CpuSpent();

  std::printf(
      "%-8s %6d tags %6zu blocks | create %8.1f ms (cpu %8.1f) %+7ld KiB | register %8.1f ms (cpu %8.1f) "
      "%6.2f us/tag %+7ld KiB (%5.0f B/tag) | unregister %8.1f ms (cpu %8.1f)\n",
      Layout, Registered, Blocks, MakeWall, MakeCpu, Rss1 - Rss0, AddWall, AddCpu, AddWall * 1e3 / Count,
      Rss2 - Rss1, (Rss2 - Rss1) * 1024.0 / Count, DelWall, DelCpu);
  Tags.clear();
  Driver.reset();
}

// Voluntary context switches (thread wake-ups) and CPU of the process while
// the main thread sleeps.
void Idle(const char* What, int Seconds = 2) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rusage A{}, B{};
  getrusage(RUSAGE_SELF, &A);
  const double Cpu0 = CpuMs();
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  getrusage(RUSAGE_SELF, &B);
  std::printf("idle: %-40s %7.1f wake-ups/s %7.3f %% of a core\n", What,
              static_cast<double>(B.ru_nvcsw - A.ru_nvcsw) / Seconds, (CpuMs() - Cpu0) / (Seconds * 10.0));
}

void IdleCost() {
  auto Driver = std::make_unique<TBenchDriver>();
  Driver->AfterConstruction();
  Idle("RTU driver, no tag");
  std::vector<std::unique_ptr<TPLCTagNumber>> Tags;
  for (int i = 0; i < 100; ++i) {
    auto T = std::make_unique<TPLCTagNumber>(nullptr);
    T->SetPLCStation(247);
    T->SetMemAddress(static_cast<std::uint32_t>(i));
    T->SetMemReadFunction(3);
    T->SetProtocolDriver(Driver.get());
    Tags.push_back(std::move(T));
  }
  Idle("RTU driver, 100 tags scanned, no port");
  Tags.clear();
  Driver.reset();
}

}  // namespace

int main(int argc, char** argv) {
  int Count = 10000;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--tags") == 0 && i + 1 < argc) Count = std::atoi(argv[++i]);
  std::printf("Registering %d tags on station 247 (holding registers, no port)\n", Count);
  Run("dense", Count, 1, false);
  Run("sparse", Count, 20, false);
  Run("reverse", Count, 1, true);
  IdleCost();
  return 0;
}
