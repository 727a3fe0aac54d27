#include "tests/stress/SoakRun.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/device/DataModule1.h"
#include "app/model/MotionModel.h"
#include "platform/MainThread.h"
#include "tags/PLCTagNumber.h"

namespace soak {

namespace {

using TClock = TSoakRun::TClock;
using namespace std::chrono_literals;

// A synchronous request waits at most for the port's bounds (a wait for a
// late answer after a time-out, 2 s to read, a write-read delay, a discard
// of what follows a bad answer) plus a scan's command that holds the line;
// the rest is room for a sanitizer on a loaded machine.
constexpr auto RequestBound = 20s;
// Scanning must move within this much time with the port open.
constexpr auto ScanLivenessBound = 30s;
constexpr int PortTimeoutMs = 2000;
// The tags' update interval, left at its default.
constexpr int ScanUpdateMs = 1000;
// Live heap may differ by what is in flight at the two samples (a few kB).
constexpr std::int64_t HeapSlackBytes = 128 * 1024;
constexpr std::int64_t RssSlackKb = 4 * 1024;
// A sanitizer keeps freed memory aside for a long while (about half a
// megabyte a minute here); the live heap above is the measure there.
constexpr std::int64_t RssSlackSanitizedKb = 64 * 1024;

double Seconds(TClock::duration D) { return std::chrono::duration<double>(D).count(); }

}  // namespace

TSoakRun::TSoakRun(TDataModule1& Module, const std::string& Port, int Faults, std::uint32_t Seed,
                   TWatchdog& Watchdog)
    : M(Module), FPort(Port), FMostAnswer(Faults < 50), FRandom(Seed), W(Watchdog) {
  FParams = M.ProgramTags();
  FScanned = {M.Input_1, M.Input_2, M.Input_3, M.Input_4, M.Output};
}

void TSoakRun::Fail(const std::string& What) {
  if (FFailures.size() < 20) std::fprintf(stderr, "soak: FAILED: %s\n", What.c_str());
  FFailures.push_back(What);
}

bool TSoakRun::Request(TPLCTagNumber* T, bool Write, double Value) {
  const std::string What = T->GetName() + (Write ? " write" : " read");
  const TCounts Before = Write ? TCounts{T->GetCommWritesOk(), T->GetCommWriteErrors()}
                               : TCounts{T->GetCommReadsOK(), T->GetCommReadErrors()};
  W.Doing(Write ? "a synchronous write" : "a synchronous read");
  const auto Start = TClock::now();
  try {
    if (Write)
      T->Write(Value);
    else
      T->Read();
  } catch (const std::exception& E) {
    Fail(What + " raised: " + E.what());
    return false;
  }
  const auto Took = TClock::now() - Start;
  W.Doing("checking a request");
  if (Took > FLongest) {
    FLongest = Took;
    FLongestWhat = What;
  }
  if (Took > RequestBound)
    Fail(What + " took " + std::to_string(Seconds(Took)) + " s, bound " +
         std::to_string(RequestBound.count()) + " s");
  const TCounts After = Write ? TCounts{T->GetCommWritesOk(), T->GetCommWriteErrors()}
                              : TCounts{T->GetCommReadsOK(), T->GetCommReadErrors()};
  const std::uint32_t Ok = After.Ok - Before.Ok, Errors = After.Errors - Before.Errors;
  if (Ok + Errors != 1) {
    Fail(What + ": its counters moved by " + std::to_string(Ok) + " good and " + std::to_string(Errors) +
         " failed for one request");
    return false;
  }
  const TProtocolIOResult Status = Write ? T->GetLastSyncWriteStatus() : T->GetLastSyncReadStatus();
  if ((Status == ioOk) != (Ok == 1))
    Fail(What + ": result " + std::to_string(Status) + " but counted " + (Ok ? "good" : "failed"));
  ++(Write ? FWrites : FReads);
  ++(Ok ? FGood : FBad);
  TMade& Made = FMade[T];
  ++(Write ? Made.Writes : Made.Reads);
  Made.Good += Ok;
  return Ok == 1;
}

void TSoakRun::OpenPort() {
  W.Doing("opening the port");
  TSerialPortDriver* Port = M.SerialPortDriver1;
  Port->SetTimeout(PortTimeoutMs);
  Port->SetCOMPort(FPort);
  Port->SetActive(true);
  if (!Port->GetActive()) Fail("the port did not open: " + Port->GetLastOSErrorMessage());
  ++FOpens;
  ++FScanStarts;
}

// Main_Fm's status tick: reads only while the port is open.
void TSoakRun::StatusTick() {
  if (!M.SerialPortDriver1->GetActive()) return;
  if (Request(M.Version, false, 0) && M.Version->GetValue() != 12)
    Fail("Version read good as " + std::to_string(M.Version->GetValue()) + ", the controller has 12");
  // Nothing starts a motion, so the counter stays where it is.
  if (Request(M.Impulse, false, 0) && M.Impulse->GetValue() != 0)
    Fail("Impulse read good as " + std::to_string(M.Impulse->GetValue()) + ", the controller has 0");
}

// The editor's "Задать" for a few motions and the mode, then "Прочитать данные".
void TSoakRun::Burst() {
  const int Motions = Pick(1, 4);
  for (int K = 0; K < Motions; ++K) {
    const int N = Pick(1, motion::MotionCount);
    for (const motion::TRowInfo& R : motion::Rows()) {
      TPLCTagNumber* T = M.MotionTag(R.Row, N);
      const double V = R.Kind == motion::TFieldKind::Travel ? Pick(-32768, 32767) : Pick(0, 65535);
      FModel[T].Written(V, Request(T, true, V));
    }
  }
  if (Pick(0, 1) == 0) {
    // Now and then a mode the controller refuses.
    const double V = Pick(0, 9) == 0 ? Pick(4, 9) : Pick(0, 3);
    // The editor's selection, whose click handler writes it.
    if (V <= 3) FMode = static_cast<int>(V);
    FModel[M.InfLoop].Written(V, Request(M.InfLoop, true, V));
  }
  for (TPLCTagNumber* T : FParams) {
    // The run's end cuts a read-back short.
    if (TClock::now() >= FEnd) return;
    if (!Request(T, false, 0)) continue;
    TParamModel& Model = FModel[T];
    const std::string Expected = Model.Describe();
    if (!Model.ReadGood(T->GetValue()))
      Fail(T->GetName() + " read good as " + std::to_string(T->GetValue()) + ", the controller holds " +
           Expected);
    if (T == M.InfLoop) FMode = std::min(3, static_cast<int>(T->GetValue()));
  }
}

// The motion editor's highlight tick: in modes 0 and 1 it reads the inputs
// that select the motion, in modes 2 and 3 it stops their scanning.
void TSoakRun::EditorTick() {
  if (FMode <= 1) {
    for (TPLCTagNumber* T : {M.Input_3, M.Input_4}) {
      if (Request(T, false, 0) && T->GetValue() != 0)
        Fail(T->GetName() + " read good as " + std::to_string(T->GetValue()) + ", the controller has 0");
    }
  } else {
    W.Doing("stopping the selecting inputs' scanning");
    M.Input_3->SetAutoRead(false);
    M.Input_4->SetAutoRead(false);
  }
}

// Opening or closing both monitors.
void TSoakRun::Monitors(bool On) {
  W.Doing(On ? "opening the monitors" : "closing the monitors");
  for (TPLCTagNumber* T : FScanned) T->SetAutoRead(On);
  FMonitorsOn = On;
  ++FScanStarts;
}

// The monitors' repaint: nothing switches an input and no motion runs.
void TSoakRun::Repaint() {
  for (TPLCTagNumber* T : FScanned)
    if (T->GetValue() != 0)
      Fail(T->GetName() + " scanned as " + std::to_string(T->GetValue()) + ", the controller has 0");
}

void TSoakRun::CheckScanning(TClock::time_point Now) {
  // What the scan delivered: the counters less the editor's reads.
  std::uint64_t Total = 0, Good = 0;
  for (TPLCTagNumber* T : FScanned) {
    const TMade& Made = FMade[T];
    Total += T->GetCommReadsOK() + static_cast<std::uint64_t>(T->GetCommReadErrors()) - Made.Reads;
    Good += T->GetCommReadsOK() - Made.Good;
  }
  if (Total < FScanTotal || Good < FScanGood) Fail("the scanned tags' counters went back");
  const bool Moved = Total != FScanTotal;
  FScanTotal = Total;
  FScanGood = Good;
  const bool Scanning =
      FLastScanCheck != TClock::time_point{} && FMonitorsOn && M.SerialPortDriver1->GetActive();
  if (Scanning) FScanOpen += Now - FLastScanCheck;
  if (Scanning && !Moved)
    FScanStill += Now - FLastScanCheck;
  else if (Moved)
    FScanStill = {};
  const double Allowed = 1.5 * Seconds(FScanOpen) / (ScanUpdateMs / 1000.0) + 2.0 * FScanStarts + 5;
  for (TPLCTagNumber* T : FScanned) {
    const double Counted = T->GetCommReadsOK() + static_cast<double>(T->GetCommReadErrors()) -
                           static_cast<double>(FMade[T].Reads);
    if (Counted > Allowed) {
      Fail(T->GetName() + " counted " + std::to_string(static_cast<long long>(Counted)) +
           " scanned reads in " + std::to_string(Seconds(FScanOpen)) + " s of scanning");
      break;
    }
  }
  FLastScanCheck = Now;
  if (FScanStill > ScanLivenessBound) {
    Fail("scanning stopped: no scanned value for " + std::to_string(Seconds(FScanStill)) +
         " s with the port open");
    FScanStill = {};
  }
}

void TSoakRun::Sample(TClock::time_point Now) {
  if (!M.SerialPortDriver1->GetActive() || Now < FWarmAt) return;
  FLast = SampleResources();
  if (!FWarm) {
    FFirst = FLast;
    FWarm = true;
  }
}

// One opened event per open and one closed event per close, each on the
// main thread; the simulator's line never goes away.
void TSoakRun::CheckPortEvents() {
  W.Doing("waiting for the port's events");
  const auto Deadline = TClock::now() + 30s;
  while ((FOpenedEvents < FOpens || FClosedEvents < FCloses) && TClock::now() < Deadline)
    platform::CheckSynchronize(20);
  platform::CheckSynchronize(0);
  if (FOpenedEvents != FOpens || FClosedEvents != FCloses || FOtherEvents != 0)
    Fail("the port reported " + std::to_string(FOpenedEvents) + " opened, " + std::to_string(FClosedEvents) +
         " closed and " + std::to_string(FOtherEvents) + " other events for " + std::to_string(FOpens) +
         " opens and " + std::to_string(FCloses) + " closes");
  TSerialPortDriver* Port = M.SerialPortDriver1;
  Port->SetOnCommPortOpened(nullptr);
  Port->SetOnCommPortClosed(nullptr);
  Port->SetOnCommPortOpenError(nullptr);
  Port->SetOnCommPortCloseError(nullptr);
  Port->SetOnCommPortDisconnected(nullptr);
}

bool TSoakRun::Run(std::chrono::seconds Duration) {
  const auto Start = TClock::now();
  FEnd = Start + Duration;
  TSerialPortDriver* Port = M.SerialPortDriver1;
  Port->SetOnCommPortOpened(TNotifyEvent(this, &TSoakRun::Opened));
  Port->SetOnCommPortClosed(TNotifyEvent(this, &TSoakRun::Closed));
  Port->SetOnCommPortOpenError(TNotifyEvent(this, &TSoakRun::Lost));
  Port->SetOnCommPortCloseError(TNotifyEvent(this, &TSoakRun::Lost));
  Port->SetOnCommPortDisconnected(TNotifyEvent(this, &TSoakRun::Lost));
  // Pools and caches fill during the first part of the run.
  FWarmAt = Start + std::max<TClock::duration>(5s, Duration / 5);
  OpenPort();
  Monitors(true);
  // What the windows and the operator do, each at its own times; the most
  // overdue goes first, so that long bursts starve nothing.
  enum { Repainting, Ticking, Editing, Bursting, Porting, Monitoring, Kinds };
  TClock::time_point Due[Kinds] = {Start + 250ms,  Start + 1s,     Start + 1500ms,
                                   In(1500, 3000), In(3000, 6000), In(5000, 15000)};
  while (TClock::now() < FEnd && FFailures.empty()) {
    W.Doing("pumping the main thread");
    platform::CheckSynchronize(20);
    const auto Now = TClock::now();
    const int K = static_cast<int>(std::min_element(std::begin(Due), std::end(Due)) - std::begin(Due));
    if (Now < Due[K]) continue;
    switch (K) {
      case Repainting:
        Due[K] = Now + 250ms;
        Repaint();
        CheckScanning(Now);
        break;
      case Ticking:
        Due[K] = Now + 1s;
        Sample(Now);
        StatusTick();
        break;
      case Editing:
        Due[K] = Now + 1s;
        EditorTick();
        break;
      case Bursting:
        Burst();
        Due[K] = In(2000, 6000);
        break;
      case Porting:
        W.Doing("closing or opening the port");
        if (M.SerialPortDriver1->GetActive()) {
          M.SerialPortDriver1->SetActive(false);
          ++FCloses;
          ++FScanStarts;
          Due[K] = In(200, 1500);
        } else {
          OpenPort();
          Due[K] = In(2000, 7000);
        }
        break;
      default:
        Monitors(!FMonitorsOn);
        Due[K] = FMonitorsOn ? In(5000, 15000) : In(500, 3000);
        break;
    }
  }
  if (!M.SerialPortDriver1->GetActive()) OpenPort();
  Sample(TClock::now());
  Monitors(false);
  W.Doing("closing the port");
  M.SerialPortDriver1->SetActive(false);
  ++FCloses;
  CheckPortEvents();

  // Every request counted once on its tag, and nothing else counted on the
  // tags that are never scanned.
  for (TPLCTagNumber* T : M.Tags()) {
    const TMade& Made = FMade[T];
    const std::uint64_t Reads = T->GetCommReadsOK() + static_cast<std::uint64_t>(T->GetCommReadErrors());
    const std::uint64_t Writes = T->GetCommWritesOk() + static_cast<std::uint64_t>(T->GetCommWriteErrors());
    const std::uint64_t Good = T->GetCommReadsOK() + static_cast<std::uint64_t>(T->GetCommWritesOk());
    const bool Scanned = std::find(FScanned.begin(), FScanned.end(), T) != FScanned.end();
    if (Scanned ? Reads < Made.Reads || Writes != Made.Writes
                : Reads != Made.Reads || Writes != Made.Writes || Good != Made.Good)
      Fail(T->GetName() + " counted " + std::to_string(Reads) + " reads, " + std::to_string(Writes) +
           " writes, " + std::to_string(Good) + " good; made " + std::to_string(Made.Reads) + ", " +
           std::to_string(Made.Writes) + ", " + std::to_string(Made.Good));
  }
  // Where most answers get through, some requests and scans succeed.
  if (FMostAnswer && FReads + FWrites >= 20 && FGood == 0) Fail("no request succeeded");
  if (FMostAnswer && FScanOpen >= 10s && FScanGood == 0) Fail("no scanned value came in");

  if (FWarm) {
    const std::int64_t RssSlack = Sanitized() ? RssSlackSanitizedKb : RssSlackKb;
    if (FLast.HeapBytes > FFirst.HeapBytes + HeapSlackBytes)
      Fail("live heap grew from " + std::to_string(FFirst.HeapBytes) + " to " +
           std::to_string(FLast.HeapBytes) + " bytes");
    if (FLast.RssKb > FFirst.RssKb + RssSlack)
      Fail("resident memory grew from " + std::to_string(FFirst.RssKb) + " to " +
           std::to_string(FLast.RssKb) + " kB");
    if (FLast.Fds > FFirst.Fds)
      Fail("open descriptors grew from " + std::to_string(FFirst.Fds) + " to " + std::to_string(FLast.Fds));
  }
  std::printf(
      "soak: %.0f s; requests %llu (%llu reads, %llu writes), %llu good, %llu failed; scanned %llu good of "
      "%llu in %.0f s; longest %.2f s (%s); port opened %llu, closed %llu; heap %lld -> %lld kB, rss %lld -> "
      "%lld kB, "
      "fds %d -> %d\n",
      Seconds(TClock::now() - Start), static_cast<unsigned long long>(FReads + FWrites),
      static_cast<unsigned long long>(FReads), static_cast<unsigned long long>(FWrites),
      static_cast<unsigned long long>(FGood), static_cast<unsigned long long>(FBad),
      static_cast<unsigned long long>(FScanGood), static_cast<unsigned long long>(FScanTotal),
      Seconds(FScanOpen), Seconds(FLongest), FLongestWhat.c_str(), static_cast<unsigned long long>(FOpens),
      static_cast<unsigned long long>(FCloses), static_cast<long long>(FFirst.HeapBytes / 1024),
      static_cast<long long>(FLast.HeapBytes / 1024), static_cast<long long>(FFirst.RssKb),
      static_cast<long long>(FLast.RssKb), FFirst.Fds, FLast.Fds);
  return FFailures.empty();
}

}  // namespace soak
