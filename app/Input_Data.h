#pragma once

#include <QMdiSubWindow>

class QTimer;
class TLamp;

// The controller's four inputs as lamps. While open, the input tags are read
// in the background; the window itself only repaints from their values.
class TInput_Data : public QMdiSubWindow {
  Q_OBJECT

 public:
  explicit TInput_Data(QWidget* Parent = nullptr);
  ~TInput_Data() override;

  TLamp* Input1 = nullptr;
  TLamp* Input2 = nullptr;
  TLamp* Input3 = nullptr;
  TLamp* Input4 = nullptr;
  QTimer* Timer1 = nullptr;

  // Colours the lamps from the tags' current values; reads nothing.
  void Timer1Timer();
};
