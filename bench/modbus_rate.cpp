// Synchronous reads of one holding register through the whole stack (serial
// port + Modbus RTU driver + numeric tag), side by side with a libmodbus
// master doing the same reads against the same slave on the same line.
// See modbus_README.md.
#include <modbus/modbus.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commport/SerialPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "platform/MainThread.h"
#include "tags/PLCTagNumber.h"
#include "tests/support/TestSupport.h"

namespace {

struct TCpu {
  double Process = 0;   // all threads of this process, user + system, seconds
  double Thread = 0;    // the calling thread only
  double Switches = 0;  // the calling thread's context switches, both kinds
};

double Seconds(clockid_t Clock) {
  timespec T{};
  clock_gettime(Clock, &T);
  return static_cast<double>(T.tv_sec) + T.tv_nsec / 1e9;
}

// The scheduler's own run-time accounting (user + system): exact, where
// getrusage may only count timer ticks.
// Context switches tell, unlike the times, how often the line woke the
// master: the same count on a loaded machine as on an idle one.
TCpu CpuNow() {
  rusage U{};
  getrusage(RUSAGE_THREAD, &U);
  return {Seconds(CLOCK_PROCESS_CPUTIME_ID), Seconds(CLOCK_THREAD_CPUTIME_ID),
          static_cast<double>(U.ru_nvcsw + U.ru_nivcsw)};
}

struct TResult {
  long Exchanges = 0;
  long Failures = 0;
  double Wall = 0;
  TCpu Cpu;

  void Add(const TResult& R) {
    Exchanges += R.Exchanges;
    Failures += R.Failures;
    Wall += R.Wall;
    Cpu.Process += R.Cpu.Process;
    Cpu.Thread += R.Cpu.Thread;
    Cpu.Switches += R.Cpu.Switches;
  }
  double Rate() const { return Wall > 0 ? Exchanges / Wall : 0; }
  double UsPerExchange(double Cpu) const { return Exchanges ? Cpu * 1e6 / Exchanges : 0; }
};

// Runs One() repeatedly for Duration; One answers whether the exchange was good.
TResult Measure(std::chrono::duration<double> Duration, const std::function<bool()>& One) {
  for (int I = 0; I < 20; ++I) One();  // warm up: caches, first-use allocations
  TResult R;
  const TCpu C0 = CpuNow();
  const auto T0 = std::chrono::steady_clock::now();
  const auto End = T0 + Duration;
  auto Now = T0;
  while (Now < End) {
    if (One())
      ++R.Exchanges;
    else
      ++R.Failures;
    Now = std::chrono::steady_clock::now();
  }
  const TCpu C1 = CpuNow();
  R.Wall = std::chrono::duration<double>(Now - T0).count();
  R.Cpu = {C1.Process - C0.Process, C1.Thread - C0.Thread, C1.Switches - C0.Switches};
  return R;
}

class TStackMaster {
 public:
  TStackMaster(const std::string& PortName, int Address) : Port(nullptr), Driver(nullptr), Tag(nullptr) {
    Port.SetCOMPort(PortName);
    Port.SetBaudRate(br9600);
    Port.SetTimeout(1000);
    Port.SetWriteReadDelay(0);
    Port.SetActive(true);
    if (!Port.GetActive()) throw std::runtime_error("the stack cannot open " + PortName);
    Driver.SetCommunicationPort(&Port);
    Tag.SetAutoRead(false);
    Tag.SetAutoWrite(false);
    Tag.SetPLCStation(247);
    Tag.SetMemAddress(static_cast<std::uint32_t>(Address));
    Tag.SetMemReadFunction(3);
    Tag.SetMemWriteFunction(6);
    Tag.SetProtocolDriver(&Driver);
  }
  ~TStackMaster() {
    Tag.SetProtocolDriver(nullptr);
    Port.SetActive(false);
  }
  bool ReadOnce(double Expected) {
    Tag.Read();
    // What the tag posts for the main thread (change notices) is handled as
    // the program's message loop would.
    platform::CheckSynchronize(0);
    return Tag.GetLastSyncReadStatus() == ioOk && Tag.GetValue() == Expected;
  }

 private:
  TSerialPortDriver Port;
  TModBusRTUDriver Driver;
  TPLCTagNumber Tag;
};

class TLibModbusMaster {
 public:
  TLibModbusMaster(const std::string& PortName, int Address) : FAddress(Address) {
    FCtx = modbus_new_rtu(PortName.c_str(), 9600, 'N', 8, 1);
    if (!FCtx) throw std::runtime_error("modbus_new_rtu failed");
    modbus_set_slave(FCtx, 247);
    modbus_set_response_timeout(FCtx, 1, 0);
    if (modbus_connect(FCtx) != 0) {
      modbus_free(FCtx);
      throw std::runtime_error("libmodbus cannot open " + PortName + ": " + modbus_strerror(errno));
    }
  }
  ~TLibModbusMaster() {
    modbus_close(FCtx);
    modbus_free(FCtx);
  }
  bool ReadOnce(std::uint16_t Expected) {
    std::uint16_t V = 0;
    return modbus_read_registers(FCtx, FAddress, 1, &V) == 1 && V == Expected;
  }

 private:
  modbus_t* FCtx;
  int FAddress;
};

// The value a fraction Q of the way through V, sorted (linear between
// neighbours): 0.5 the median, 0.25 and 0.75 the quartiles.
double Quantile(std::vector<double> V, double Q) {
  std::sort(V.begin(), V.end());
  const double At = Q * static_cast<double>(V.size() - 1);
  const std::size_t Low = static_cast<std::size_t>(At);
  const std::size_t High = std::min(Low + 1, V.size() - 1);
  return V[Low] + (V[High] - V[Low]) * (At - static_cast<double>(Low));
}

void Usage() {
  std::puts(
      "Usage: bench_modbus_rate [--peer sim|pymodbus] [--pace] [--seconds S] [--rounds N]\n"
      "                         [--only stack|libmodbus]\n"
      "Reads holding register 254 (the firmware version, 12) as fast as the line allows,\n"
      "alternating the stack and a libmodbus master on the same slave, N rounds of S\n"
      "seconds per master (default: sim, unpaced, 1 s, 10 rounds).");
}

void Print(const char* Name, const TResult& R) {
  std::printf("%-10s %8ld %6ld %11.1f %14.1f %14.1f %16.2f\n", Name, R.Exchanges, R.Failures, R.Rate(),
              R.UsPerExchange(R.Cpu.Process), R.UsPerExchange(R.Cpu.Thread),
              R.Exchanges ? R.Cpu.Switches / R.Exchanges : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string PeerKind = "sim";
  bool Pace = false;
  double Secs = 1;
  int Rounds = 10;
  std::string Only;  // for profiling one side
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    if (A == "--peer" && I + 1 < argc)
      PeerKind = argv[++I];
    else if (A == "--pace")
      Pace = true;
    else if (A == "--seconds" && I + 1 < argc)
      Secs = std::atof(argv[++I]);
    else if (A == "--rounds" && I + 1 < argc)
      Rounds = std::atoi(argv[++I]);
    else if (A == "--only" && I + 1 < argc)
      Only = argv[++I];
    else {
      Usage();
      return A == "--help" ? 0 : 2;
    }
  }
  if ((PeerKind != "sim" && PeerKind != "pymodbus") || Secs <= 0 || Rounds < 1 ||
      (!Only.empty() && Only != "stack" && Only != "libmodbus")) {
    Usage();
    return 2;
  }
  if (PeerKind == "pymodbus" && Pace) {
    std::puts("--pace applies to the simulator only");
    return 2;
  }

  try {
    std::unique_ptr<testsupport::TSimulator> Sim;
    std::unique_ptr<testsupport::TVirtualSerialPair> Pair;
    std::unique_ptr<testsupport::TPymodbusSlave> Slave;
    std::string PortName;
    if (PeerKind == "sim") {
      Sim = std::make_unique<testsupport::TSimulator>(Pace, std::vector<std::string>{"--no-stdin"});
      PortName = Sim->Port();
    } else {
      Pair = std::make_unique<testsupport::TVirtualSerialPair>();
      Slave = std::make_unique<testsupport::TPymodbusSlave>(Pair->EndA());
      PortName = Pair->EndB();
    }

    const int Address = 254;
    const std::uint16_t Expected = 12;
    TResult Stack, Lib;
    std::vector<double> RateRatios, CpuRatios;
    const std::chrono::duration<double> Duration(Secs);
    auto RunStack = [&] {
      TStackMaster M(PortName, Address);
      return Measure(Duration, [&] { return M.ReadOnce(Expected); });
    };
    auto RunLib = [&] {
      TLibModbusMaster M(PortName, Address);
      return Measure(Duration, [&] { return M.ReadOnce(Expected); });
    };
    // Alternate, each master holding the line alone while it runs, and swap
    // who goes first every round, so that drift of the machine's load falls
    // on both alike. Each round gives one ratio; the median resists outliers.
    for (int Round = 0; Round < Rounds; ++Round) {
      TResult S, L;
      if (Only == "libmodbus") {
        L = RunLib();
      } else if (Only == "stack") {
        S = RunStack();
      } else if (Round % 2 == 0) {
        S = RunStack();
        L = RunLib();
      } else {
        L = RunLib();
        S = RunStack();
      }
      Stack.Add(S);
      Lib.Add(L);
      if (S.Exchanges && L.Exchanges) {
        RateRatios.push_back(S.Rate() / L.Rate());
        CpuRatios.push_back(S.UsPerExchange(S.Cpu.Process) / L.UsPerExchange(L.Cpu.Process));
      }
    }

    std::printf("peer %s%s, %d rounds of %.1f s per master, reads of holding register %d\n", PeerKind.c_str(),
                Pace ? " (paced at 9600 baud)" : "", Rounds, Secs, Address);
    std::printf("%-10s %8s %6s %11s %14s %14s %16s\n", "master", "reads", "failed", "reads/s", "cpu us/read",
                "thread us/read", "switches/read");
    Print("stack", Stack);
    Print("libmodbus", Lib);
    if (!RateRatios.empty()) {
      std::printf(
          "stack/libmodbus, median of %zu rounds: %.3f x the reads per second, %.3f x the CPU per read\n",
          RateRatios.size(), Quantile(RateRatios, 0.5), Quantile(CpuRatios, 0.5));
      std::printf(
          "  quartiles (25%%, 50%%, 75%%): reads per second %.3f %.3f %.3f, CPU per read %.3f %.3f %.3f\n",
          Quantile(RateRatios, 0.25), Quantile(RateRatios, 0.5), Quantile(RateRatios, 0.75),
          Quantile(CpuRatios, 0.25), Quantile(CpuRatios, 0.5), Quantile(CpuRatios, 0.75));
    }
    return Stack.Failures || Lib.Failures ? 1 : 0;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_modbus_rate: %s\n", E.what());
    return 1;
  }
}
