#pragma once

#include <QMdiSubWindow>
#include <QPointer>
#include <vector>

#include "tags/TagInterfaces.h"

class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;
class TProgram_Fr;

// "График движения": the ideal velocity profile of the program as the
// controller runs it in the selected mode, with each motion's times and
// warnings. Computed from the editor's fields as typed, or from the tags when
// no editor is open; it never talks to the controller.
class TMotionChart_Fm : public QMdiSubWindow, private IHMITagInterface {
  Q_OBJECT

 public:
  explicit TMotionChart_Fm(QWidget* Parent = nullptr);
  ~TMotionChart_Fm() override;

  // The motion that inputs 3 and 4 select, in the modes that run one.
  QComboBox* Motion = nullptr;
  QChartView* Chart = nullptr;
  QPushButton* Save = nullptr;
  // Motion n's times and warnings at index n - 1.
  QLabel* Row[4] = {};
  QLineSeries* Velocity = nullptr;
  QLineSeries* Position = nullptr;

  // Recomputes when the values, the mode or the selected motion changed.
  void Refresh();
  // PNG, or PDF by the suffix .pdf; raises with the reason when the file
  // cannot be written.
  void SaveTo(const QString& Path);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void SaveExecute();
  TProgram_Fr* Editor() const;
  void Follow(TProgram_Fr* Editor);
  void Draw(const std::vector<double>& Values, int Mode);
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
};
