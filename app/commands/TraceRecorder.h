#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>

#include "app/model/Trace.h"
#include "tags/TagInterfaces.h"

class TPLCTagNumber;

// Records what the controller does: while it records, the device module's
// trace tags join the background scan, which then reads the counter and the
// lamps as fast as the line allows; each new read of the counter is a sample,
// with the lamps as last read. Nothing here waits for the line: the tags join
// and leave the scan when it is free. Recording ends when the operator says
// so, when the trace is full or when the port closes.
class TTraceRecorder : public QObject, private IHMITagInterface {
  Q_OBJECT

 public:
  explicit TTraceRecorder(QObject* Parent = nullptr, std::size_t Bound = motion::TTrace::DefaultBound);
  ~TTraceRecorder() override;

  // Starts a new recording; false, with nothing changed, while the port is
  // not open.
  bool Start();
  // Ends the recording (the samples stay); Why for the operator, empty when
  // the operator asked.
  void Stop(const QString& Why = QString());
  bool Recording() const { return FRecording; }
  // Drops the samples of a recording that has ended.
  void Clear() {
    if (!FRecording) FTrace.Clear();
  }
  const motion::TTrace& Trace() const { return FTrace; }

 signals:
  // New samples came; at most a few times a second.
  void Sampled();
  // The recording ended; Why is empty when the operator ended it.
  void Stopped(const QString& Why);

 private:
  void Take();
  void HandleReadSuccess() override { Take(); }
  void HandleReadFailure() override {}
  void HandleWriteSuccess() override {}
  void HandleWriteFailure() override {}
  void HandleValueChange(TTag*) override {}
  void HandleTagDestroying(TTag*) override;
  // The scan's period for an address is the shortest any tag asked for: the
  // tags that stay are taken out and in again so that theirs counts again.
  void RestoreScanPeriods();

  motion::TTrace FTrace;
  bool FRecording = false;
  TPLCTagNumber* FCounter = nullptr;
  // The counter's time stamp of the last sample: a value handed over again
  // is no new read.
  double FLastStamp = 0;
  double FStartStamp = 0;
  // The lamps' time stamps when the recording began.
  std::array<double, 5> FLampStamps{};
  QTimer FWatch;
  bool FNew = false;
};
