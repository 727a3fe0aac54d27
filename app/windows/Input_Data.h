#pragma once

#include "app/windows/LampWindow.h"

class TLamp;

// The controller's four inputs as lamps. While open, the input tags are read
// in the background; the window itself only repaints from their values.
class TInput_Data : public TLampWindow {
  Q_OBJECT

 public:
  explicit TInput_Data(QWidget* Parent = nullptr);
  ~TInput_Data() override;

  TLamp* Input1 = nullptr;
  TLamp* Input2 = nullptr;
  TLamp* Input3 = nullptr;
  TLamp* Input4 = nullptr;

  void Timer1Timer() override;
};
