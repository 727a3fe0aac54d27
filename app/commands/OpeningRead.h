#pragma once

#include <QObject>

#include "threads/ThreadUtils.h"

class TMain_Fm;

// Learns what the controller holds once the port has opened: the program's
// values read once, in the background and in the read-back's order. A value
// the program was given from a file stays the program's; the controller's
// is only noted beside it. An open editor shows what was learnt only in
// fields that show no value. Against a silent controller the read gives up
// early and is tried again once the controller answers.
class TOpeningRead : public QObject {
  Q_OBJECT

 public:
  explicit TOpeningRead(TMain_Fm& Frame);

  // The port has opened: the read is due.
  void PortOpened();
  // One look, with when the controller last answered anything: a read that
  // is due starts when the line is free.
  void Tick(TDateTime LastAnswer);

  bool Due() const { return FDue; }
  // How many reads have ended, for those who wait for one.
  int Ended() const { return FEnded; }

 signals:
  void Finished();

 private:
  void Start();

  TMain_Fm& FFrame;
  bool FDue = false;
  // Tried since the port opened, and found the controller silent then.
  bool FTried = false;
  TDateTime FTriedAt = 0;
  bool FRunning = false;
  int FEnded = 0;
};
