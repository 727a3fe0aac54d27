#pragma once

#include <QMdiSubWindow>

class QBoxLayout;
class QTimer;
class TLamp;

// What the monitor windows share: a raised panel of lamp rows and a repaint
// timer that looks only at tag values. The timer is started by the window
// once its tags read in the background.
class TLampWindow : public QMdiSubWindow {
  Q_OBJECT

 public:
  QTimer* Timer1 = nullptr;

  // Colours the lamps from the tags' current values; reads nothing.
  virtual void Timer1Timer() = 0;

 protected:
  TLampWindow(QWidget* Parent, const char* Name, const QString& Title);
  // A lamp row in the panel, in order from the top.
  TLamp* AddRow(const char* LampName, const char* LabelName, const QString& Caption);
  // Fixes the panel's size to its rows and puts the window at X, Y.
  void Place(int X, int Y);

 private:
  QWidget* FPanel = nullptr;
  QBoxLayout* FRows = nullptr;
};
