// One iocWriteRead of 8 bytes out and 7 back over a pseudo-terminal pair,
// against a peer that answers at once; WriteReadDelay 0.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "commport/SerialPortDriver.h"

namespace {

// Answers every 8 bytes it receives with 7 bytes.
class TAnsweringPeer {
 public:
  explicit TAnsweringPeer(int Master) : FMaster(Master), FStop(::eventfd(0, EFD_CLOEXEC)) {
    FThread = std::thread([this] { Run(); });
  }
  // An eventfd stays readable while its counter is above zero, so this write wakes Run even from a
  // poll without a time limit. The join comes before the close because the thread polls FStop
  // until it returns.
  ~TAnsweringPeer() {
    const std::uint64_t One = 1;
    if (::write(FStop, &One, sizeof One) < 0) {
    }
    FThread.join();
    ::close(FStop);
  }

 private:
  void Run() {
    static const std::uint8_t Answer[7] = {0xF7, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00};
    std::uint8_t Buf[64];
    std::size_t Pending = 0;
    pollfd P[2] = {{FMaster, POLLIN, 0}, {FStop, POLLIN, 0}};
    while (::poll(P, 2, -1) >= 0 && (P[1].revents & POLLIN) == 0) {
      if ((P[0].revents & POLLIN) == 0) continue;
      const ssize_t N = ::read(FMaster, Buf, sizeof Buf);
      if (N <= 0) continue;
      // A request may arrive in pieces or run into the next, so bytes are counted, not parsed:
      // reads of 5 and then 11 bytes make 16, which sends two answers and leaves 0 pending.
      Pending += static_cast<std::size_t>(N);
      for (; Pending >= 8; Pending -= 8)
        if (::write(FMaster, Answer, sizeof Answer) != sizeof Answer) return;
    }
  }

  // Borrowed: WriteReadExchange closes it after the peer is gone.
  int FMaster;
  int FStop;
  std::thread FThread;
};

void WriteReadExchange(benchmark::State& State) {
  int Master = -1, Slave = -1;
  if (::openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0) {
    State.SkipWithError("no pseudo-terminal");
    return;
  }
  // ttyname returns a static buffer, so the name is copied here.
  const std::string Name = ::ttyname(Slave);
  ::close(Slave);
  {
    TSerialPortDriver Port(nullptr);
    Port.SetCOMPort(Name);
    Port.SetTimeout(100);
    Port.SetWriteReadDelay(0);
    Port.SetBaudRate(br9600);
    Port.SetActive(true);
    if (!Port.GetActive()) {
      State.SkipWithError("port did not open");
    } else {
      // Started only once the port has opened the slave end, and joined before Port is destroyed:
      // on Linux a master with no open slave polls as hung up at once, and Run would spin.
      TAnsweringPeer Peer(Master);
      const BYTES Request{0xF7, 0x03, 0x00, 0xFE, 0x00, 0x01, 0x31, 0x6C};
      TIOPacket Packet;
      for (auto _ : State) {
        Port.IOCommandSync(iocWriteRead, 8, Request, 7, 0, 0, &Packet, nullptr, nullptr);
        if (Packet.ReadIOResult != iorOK || Packet.Received != 7) {
          State.SkipWithError("exchange failed");
          break;
        }
      }
      // kIsRate divides the count by the measured time, which UseRealTime makes wall time: 500
      // iterations in 2 s show 250.
      State.counters["exchanges/s"] =
          benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    }
  }
  ::close(Master);
}

}  // namespace

// CPU time of the calling thread: what the port itself costs per exchange.
BENCHMARK(WriteReadExchange)->Name("port/iocWriteRead_8_7/caller_cpu")->UseRealTime();
// CPU time of the whole process: port and peer together.
BENCHMARK(WriteReadExchange)
    ->Name("port/iocWriteRead_8_7/process_cpu")
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
