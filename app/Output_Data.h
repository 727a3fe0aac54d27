#pragma once

#include <QMdiSubWindow>

class QTimer;
class TLamp;

// The controller's output as a lamp. While open, the output tag is read in
// the background; the window itself only repaints from its value.
class TOutput_Data : public QMdiSubWindow {
  Q_OBJECT

 public:
  explicit TOutput_Data(QWidget* Parent = nullptr);
  ~TOutput_Data() override;

  TLamp* Output = nullptr;
  QTimer* Timer1 = nullptr;

  // Colours the lamp from the tag's current value; reads nothing.
  void Timer1Timer();
};
