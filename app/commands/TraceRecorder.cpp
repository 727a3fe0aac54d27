#include "app/commands/TraceRecorder.h"

#include <algorithm>

#include "app/device/DataModule1.h"
#include "tags/PLCTagNumber.h"

namespace {

constexpr double SecondsPerDay = 86400.0;

}  // namespace

TTraceRecorder::TTraceRecorder(QObject* Parent, std::size_t Bound) : QObject(Parent), FTrace(Bound) {
  // Redraws and the port's state once a second, not per sample: drawing
  // the chart is what a recording costs most.
  FWatch.setInterval(1000);
  connect(&FWatch, &QTimer::timeout, this, [this] {
    TDataModule1* DM = DataModule1();
    if (DM == nullptr || !DM->SerialPortDriver1->GetActive()) {
      Stop("Запись остановлена: порт закрыт.");
      return;
    }
    if (std::exchange(FNew, false)) emit Sampled();
  });
}

TTraceRecorder::~TTraceRecorder() {
  if (FRecording) Stop();
}

bool TTraceRecorder::Start() {
  TDataModule1* DM = DataModule1();
  if (DM == nullptr || !DM->SerialPortDriver1->GetActive() || FRecording) return false;
  FTrace.Clear();
  // The scan reads each of the two blocks once that long after its last
  // read, and hands a read over within it: a little less than one exchange
  // (the counter's 15 bytes, or the write-read pause when longer), so that
  // each block is due again before the other's exchange ends and the line
  // never idles, and no read is missed; not less, since each hand-over wakes
  // the UI thread.
  const double Exchange = std::max(static_cast<double>(DM->SerialPortDriver1->GetWriteReadDelay()),
                                   15 * DM->SerialPortDriver1->CharacterTime().count() / 1000.0);
  const auto Period = static_cast<TRefreshTime>(std::clamp(Exchange * 0.9, 5.0, 1000.0));
  DM->TraceCounter->SetUpdateTime(Period);
  for (TPLCTagNumber* T : DM->TraceLamps) T->SetUpdateTime(Period);
  FCounter = DM->TraceCounter;
  FLastStamp = FCounter->GetValueTimestamp();
  FStartStamp = 0;
  for (std::size_t I = 0; I < FLampStamps.size(); ++I)
    FLampStamps[I] = DM->TraceLamps[I]->GetValueTimestamp();
  FCounter->AddCallBacks(this);
  for (TPLCTagNumber* T : DM->TraceLamps) T->SetAutoReadWhenFree(true);
  FCounter->SetAutoReadWhenFree(true);
  DM->Recording = true;
  DM->Version->SetAutoReadWhenFree(false);
  FRecording = true;
  FNew = false;
  FWatch.start();
  return true;
}

void TTraceRecorder::Stop(const QString& Why) {
  if (!FRecording) return;
  FRecording = false;
  FWatch.stop();
  if (TDataModule1* DM = DataModule1()) {
    FCounter->RemoveCallBacks(this);
    FCounter->SetAutoReadWhenFree(false);
    for (TPLCTagNumber* T : DM->TraceLamps) T->SetAutoReadWhenFree(false);
    RestoreScanPeriods();
    // The status bar's next tick takes the version in again.
    DM->Recording = false;
  }
  FCounter = nullptr;
  if (std::exchange(FNew, false)) emit Sampled();
  emit Stopped(Why);
}

void TTraceRecorder::RestoreScanPeriods() {
  TDataModule1& DM = *DataModule1();
  for (TPLCTagNumber* T : {DM.Impulse, DM.Input_1, DM.Input_2, DM.Input_3, DM.Input_4, DM.Output})
    if (T->GetAutoRead()) {
      T->SetAutoReadWhenFree(false);
      T->SetAutoReadWhenFree(true);
    }
}

void TTraceRecorder::Take() {
  if (!FRecording) return;
  const double Stamp = FCounter->GetValueTimestamp();
  if (Stamp == FLastStamp) return;
  const auto& Lamps = DataModule1()->TraceLamps;
  // Until the lamps have been read since the start, they would show what
  // they held before.
  for (std::size_t I = 0; I < Lamps.size(); ++I)
    if (Lamps[I]->GetValueTimestamp() == FLampStamps[I]) return;
  FLastStamp = Stamp;
  if (FTrace.Samples().empty()) FStartStamp = Stamp;
  motion::TSample S;
  S.T = (Stamp - FStartStamp) * SecondsPerDay;
  S.Counter = static_cast<std::uint16_t>(FCounter->GetValue());
  for (std::size_t I = 0; I < 4; ++I) S.Inputs[I] = Lamps[I]->GetValue() != 0;
  S.Output = Lamps[4]->GetValue() != 0;
  // A stamp before the last (the wall clock set back) is no sample.
  if (!FTrace.Add(S)) return;
  FNew = true;
  if (FTrace.Full()) Stop(QString("Запись остановлена: набрано %1 отсчётов.").arg(FTrace.Bound()));
}

void TTraceRecorder::HandleTagDestroying(TTag* Tag) {
  if (Tag == FCounter) {
    FCounter = nullptr;
    FRecording = false;
    FWatch.stop();
  }
}
