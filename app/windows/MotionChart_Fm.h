#pragma once

#include <QMdiSubWindow>
#include <QPointer>
#include <array>
#include <vector>

#include "app/model/Trace.h"
#include "tags/TagInterfaces.h"

class QAbstractAxis;
class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;
class TProgram_Fr;
class TTraceRecorder;

// "График движения": the ideal velocity profile of the program as the
// controller runs it in the selected mode, with each motion's times and
// warnings. Computed from the editor's fields as typed, or from the tags when
// no editor is open. "Запись" records what the controller does (the counter
// and the lamps, through the background scan): the picture then shows the
// counter against the plan of each motion found, the lamps over time and
// each motion's measured time and travel beside the plan's.
class TMotionChart_Fm : public QMdiSubWindow, private IHMITagInterface {
  Q_OBJECT

 public:
  explicit TMotionChart_Fm(QWidget* Parent = nullptr);
  ~TMotionChart_Fm() override;

  // The motion that inputs 3 and 4 select, in the modes that run one.
  QComboBox* Motion = nullptr;
  // Lengths on the axes in mm, when pulses per millimetre are set.
  QCheckBox* InMm = nullptr;
  QChartView* Chart = nullptr;
  QPushButton* Save = nullptr;
  // Motion n's times and warnings at index n - 1.
  QLabel* Row[4] = {};
  QLineSeries* Velocity = nullptr;
  QLineSeries* Position = nullptr;
  // The recording: "Запись", "Стоп", "Очистить", its state and its motions.
  QPushButton* Record = nullptr;
  QPushButton* StopRecord = nullptr;
  QPushButton* ClearRecord = nullptr;
  QLabel* TraceState = nullptr;
  QLabel* TraceMotions = nullptr;
  // The counter as recorded, and the lamps over time below the chart.
  QLineSeries* Measured = nullptr;
  QChartView* LampChart = nullptr;
  QLineSeries* Lamp[5] = {};
  TTraceRecorder* Recorder() const { return FRecorder; }

  // Recomputes when the values, the mode or the selected motion changed.
  void Refresh();
  // PNG, PDF by the suffix .pdf, or the recording as CSV by .csv; raises
  // with the reason when the file cannot be written.
  void SaveTo(const QString& Path);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void SaveExecute();
  TProgram_Fr* Editor() const;
  void Follow(TProgram_Fr* Editor);
  void Draw(const std::vector<double>& Values, int Mode);
  // The recording over the program's picture, or the picture alone.
  void DrawTrace();
  void ShowTraceState();
  // What a pulse is on the value axes: 1/(pulses per mm) in mm, else 1.
  double Scale() const;
  void NameAxes();
  // The four motions' plans as shown now.
  std::array<motion::TMotionValues, 4> Plans() const;
  // The tags' changes redraw it; nothing is polled.
  void Listen();
  void HandleReadSuccess() override {}
  void HandleReadFailure() override {}
  void HandleWriteSuccess() override {}
  void HandleWriteFailure() override {}
  void HandleValueChange(TTag*) override { Refresh(); }
  void HandleTagDestroying(TTag* Tag) override;

  QValueAxis* FTime = nullptr;
  QValueAxis* FSpeed = nullptr;
  QValueAxis* FPlace = nullptr;
  std::vector<TTag*> FListening;
  QPointer<TProgram_Fr> FFollowed;
  // What the picture shows now: the values, the mode and the motion.
  std::vector<double> FShown;
  bool FShowing = false;
  // The program's values as last drawn, for the recording's plans.
  std::vector<double> FValues;
  TTraceRecorder* FRecorder = nullptr;
  // Why the last recording ended by itself; empty when the operator ended it.
  QString FStopWhy;
  QValueAxis* FLampTime = nullptr;
  QAbstractAxis* FLampLevel = nullptr;
  std::vector<QLineSeries*> FAligned;
};
