/*
 * Shows the controller's output as one lamp: construction turns on background reads of the output
 * tag, timer ticks repaint the lamp from its latest value, and destruction ends both.
 */
#include "app/windows/Output_Data.h"

#include <QTimer>

#include "app/device/DataModule1.h"
#include "app/widgets/Lamp.h"
#include "tags/PLCTagNumber.h"

TOutput_Data::TOutput_Data(QWidget* Parent) : TLampWindow(Parent, "Output_Data", "Выходы") {
  Output = AddRow("Output", "Label1", "Выход");
  // Below the inputs monitor.
  Place(816, 180);

  DataModule1()->Output->SetAutoReadWhenFree(true);
  Timer1->start();
}

TOutput_Data::~TOutput_Data() {
  if (TDataModule1* DM = DataModule1()) DM->Output->SetAutoReadWhenFree(false);
  Timer1->stop();
}

void TOutput_Data::Timer1Timer() { Output->ShowValue(DataModule1()->Output->GetValue()); }
