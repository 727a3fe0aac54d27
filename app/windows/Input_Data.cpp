#include "app/windows/Input_Data.h"

#include <QTimer>
#include <array>

#include "app/device/DataModule1.h"
#include "app/widgets/Lamp.h"
#include "tags/PLCTagNumber.h"

namespace {

std::array<TPLCTagNumber*, 4> InputTags() {
  TDataModule1* DM = DataModule1();
  return {DM->Input_1, DM->Input_2, DM->Input_3, DM->Input_4};
}

}  // namespace

TInput_Data::TInput_Data(QWidget* Parent) : TLampWindow(Parent, "Input_Data", "Входы") {
  Input1 = AddRow("Input1", "Label1", "Вход 1");
  Input2 = AddRow("Input2", "Label2", "Вход 2");
  Input3 = AddRow("Input3", "Label3", "Вход 3");
  Input4 = AddRow("Input4", "Label4", "Вход 4");
  // Right of the motion editor, so both can be watched at once.
  Place(816, 0);

  // The driver scans these from now on; the lamps follow its results.
  for (TPLCTagNumber* T : InputTags()) T->SetAutoReadWhenFree(true);
  Timer1->start();
}

TInput_Data::~TInput_Data() {
  // The device module outlives every child window; the check keeps a stray
  // window from touching it after all.
  if (DataModule1() != nullptr)
    for (TPLCTagNumber* T : InputTags()) T->SetAutoReadWhenFree(false);
  Timer1->stop();
}

void TInput_Data::Timer1Timer() {
  const std::array<TPLCTagNumber*, 4> Tags = InputTags();
  const std::array<TLamp*, 4> Lamps = {Input1, Input2, Input3, Input4};
  for (std::size_t I = 0; I < Lamps.size(); ++I) Lamps[I]->ShowValue(Tags[I]->GetValue());
}
