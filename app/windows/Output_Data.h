#pragma once

#include "app/windows/LampWindow.h"

class TLamp;

// The controller's output as a lamp. While open, the output tag is read in
// the background; the window itself only repaints from its value.
class TOutput_Data : public TLampWindow {
  Q_OBJECT

 public:
  explicit TOutput_Data(QWidget* Parent = nullptr);
  ~TOutput_Data() override;

  TLamp* Output = nullptr;

  void Timer1Timer() override;
};
