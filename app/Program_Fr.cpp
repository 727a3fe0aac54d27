#include "app/Program_Fr.h"

#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/DataModule1.h"
#include "app/DeviceCommand.h"
#include "app/ErrorGuard.h"
#include "app/IOFailure.h"
#include "app/Input_Data.h"
#include "app/NumberEdit.h"
#include "app/RadioGroup.h"
#include "app/Shape.h"
#include "commport/SerialPortDriver.h"
#include "modbus/RTUFrames.h"
#include "platform/Exception.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

namespace {

constexpr int GroupWidth = 400, GroupHeight = 241, Gap = 6;
constexpr int RadioHeight = 67;

const char* const RowLabels[5] = {"Величина перемещения [имп]", "Скорость перемещения [имп/с]",
                                  "Ускорение [имп/с^2]", "Торможение [имп/с^2]", "Задержка старта [мс]"};
const char* const RowNames[5] = {"Move", "Vel", "Acc", "Dcc", "Time"};

// The tag of row R (0 Move .. 4 Time) of motion index I (0 to 3).
TPLCTagNumber* RowTag(int I, int R) {
  TDataModule1* DM = DataModule1();
  TPLCTagNumber* const* Rows[5] = {DM->Move, DM->Vel, DM->Acc, DM->Dcc, DM->Time};
  return Rows[R][I];
}

// What the controller keeps of V once it sits in the tag's 16-bit registers:
// the wire keeps the low 16 bits of the whole part, so 70000 would land as
// 4464 while the field still showed 70000.
double HeldValue(TPLCTagNumber* Tag, double V) {
  TArrayOfDouble Words = Tag->EncodeTagValues({V}, 0);
  for (double& W : Words) W = modbus::ToWord(W);
  const TArrayOfDouble Back = Tag->DecodeProtocolValues(Words, 0);
  return Back.empty() ? V : Back[0];
}

}  // namespace

TProgram_Fr::TProgram_Fr(QWidget* Parent) : QMdiSubWindow(Parent) {
  setObjectName("Program_Fr");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle("Параметры движения");

  auto* Body = new QWidget(this);
  Body->setFixedSize(2 * GroupWidth + Gap, 2 * GroupHeight + 2 * Gap + RadioHeight);
  for (int I = 0; I < 4; ++I) {
    GroupBox[I] = MakeMotion(I + 1, Body);
    GroupBox[I]->move((I % 2) * (GroupWidth + Gap), (I / 2) * (GroupHeight + Gap));
  }
  RadioGroup1 =
      new TRadioGroup("Режим работы ", {"Бесконечно", "Однократно", "Последовательно", "Циклично"}, Body);
  RadioGroup1->setObjectName("RadioGroup1");
  RadioGroup1->setGeometry(0, 2 * (GroupHeight + Gap), 2 * GroupWidth + Gap, RadioHeight);
  RadioGroup1->SetItemIndex(0);
  setWidget(Body);
  move(0, 0);

  FillFromTags();
  RadioGroup1->OnClick = [this] { app::Guarded(this, [this] { RadioGroup1Click(); }); };
  SelectMode(DataModule1()->InfLoop->GetValue());
  FollowInputs();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();
}

QGroupBox* TProgram_Fr::MakeMotion(int N, QWidget* Parent) {
  const int I = N - 1;
  auto* Box = new QGroupBox(QString("Движение %1 ").arg(N), Parent);
  Box->setObjectName(QString("GroupBox%1").arg(N));
  Box->setFixedSize(GroupWidth, GroupHeight);
  TNumberEdit** Fields[5] = {Edit_Move, Edit_Vel, Edit_Acc, Edit_Dcc, Edit_Time};
  for (int R = 0; R < 5; ++R) {
    const int Top = 28 + R * 35;
    auto* Label = new QLabel(RowLabels[R], Box);
    Label->setObjectName(QString("Label_%1_%2").arg(RowNames[R]).arg(N));
    Label->setGeometry(12, Top, 220, 23);
    auto* Field = new TNumberEdit(R == 0 ? TNumberEdit::TKind::Travel : TNumberEdit::TKind::Other, Box);
    Field->setObjectName(QString("Edit_%1_%2").arg(RowNames[R]).arg(N));
    Field->setGeometry(240, Top, 145, 23);
    Label->setBuddy(Field);
    Fields[R][I] = Field;
  }
  Button[I] = new QPushButton("Задать", Box);
  Button[I]->setObjectName(QString("Button%1").arg(N));
  Button[I]->setGeometry((GroupWidth - 90) / 2, 203, 90, 27);
  connect(Button[I], &QPushButton::clicked, this, [this, N] {
    // One command at a time: a press while another talks to the controller does nothing.
    if (!TDeviceCommand::Running()) app::Guarded(this, [this, N] { Set(N); });
  });

  Shape[I] = new TShape(Box);
  Shape[I]->setObjectName(QString("Shape%1").arg(N));
  // Along the box's drawn border, which starts below the caption.
  const int CaptionHeight = Box->fontMetrics().height();
  Shape[I]->setGeometry(0, CaptionHeight, GroupWidth, GroupHeight - CaptionHeight);
  Shape[I]->SetPenColor(HiddenColor());
  Shape[I]->raise();
  return Box;
}

QColor TProgram_Fr::HiddenColor() {
  // Not painted at all rather than in the background colour, so the group
  // box's own border stays visible beneath.
  return Qt::transparent;
}

TNumberEdit* TProgram_Fr::Row(int N, int RowIndex) const {
  TNumberEdit* const* Fields[5] = {Edit_Move, Edit_Vel, Edit_Acc, Edit_Dcc, Edit_Time};
  return Fields[RowIndex][N - 1];
}

void TProgram_Fr::FillFromTags() {
  for (int N = 1; N <= 4; ++N)
    for (int R = 0; R < 5; ++R)
      Row(N, R)->setText(QString::fromStdString(tags::FormatGeneral(RowTag(N - 1, R)->GetValue())));
}

TProgram_Fr::~TProgram_Fr() {
  // The inputs monitor, when open, keeps inputs 3 and 4 scanned for itself.
  TDataModule1* DM = DataModule1();
  if (DM == nullptr || InputsMonitorOpen()) return;
  DM->Input_3->SetAutoRead(false);
  DM->Input_4->SetAutoRead(false);
}

bool TProgram_Fr::InputsMonitorOpen() const {
  QMdiArea* Area = mdiArea();
  if (Area == nullptr) return false;
  for (QMdiSubWindow* W : Area->subWindowList())
    if (qobject_cast<TInput_Data*>(W) != nullptr) return true;
  return false;
}

void TProgram_Fr::SelectMode(double Value) {
  // No number is no choice.
  const double Clamped = std::isnan(Value) ? -1.0 : std::clamp(std::trunc(Value), -1.0, 3.0);
  FProgramSelects = true;
  RadioGroup1->SetItemIndex(static_cast<int>(Clamped));
  FProgramSelects = false;
  FShownMode = RadioGroup1->ItemIndex();
}

void TProgram_Fr::Set(int N) {
  TDeviceCommand Command;
  // Rows before a field that does not parse, does not fit or is not taken
  // stay written; the rows after it are not sent, so the controller never
  // holds what the window does not show.
  for (int R = 0; R < 5; ++R) {
    const std::string Text = Row(N, R)->text().toStdString();
    const double Value = tags::StrToFloat(Text);
    TPLCTagNumber* Tag = RowTag(N - 1, R);
    const double Held = HeldValue(Tag, Value);
    if (Held != Value)
      throw Exception("'" + Text + "' does not fit the controller's register: it would hold " +
                      tags::FormatGeneral(Held));
    TDeviceCommand::Write(*Tag, Value);
    if (Tag->GetLastSyncWriteStatus() != ioOk)
      throw Exception("'" + Text +
                      "' was not written: " + app::IOFailureReason(Tag->GetLastSyncWriteStatus()));
  }
}

void TProgram_Fr::RadioGroup1Click() {
  if (FRestoring) return;
  if (TDeviceCommand::Running() && !FProgramSelects) {
    // The operator chose while another command talks to the controller:
    // nothing is written, so the choice does not stay either.
    FRestoring = true;
    RadioGroup1->SetItemIndex(FShownMode);
    FRestoring = false;
    return;
  }
  FShownMode = RadioGroup1->ItemIndex();
  TDeviceCommand Command;
  TDataModule1* DM = DataModule1();
  TDeviceCommand::Write(*DM->InfLoop, RadioGroup1->ItemIndex());
  // With the port closed the status bar says so already, and the editor may be
  // in use offline; a box each time it opens would only be noise.
  if (DM->InfLoop->GetLastSyncWriteStatus() != ioOk && DM->SerialPortDriver1->GetActive())
    throw Exception(std::string("The mode was not written: ") +
                    app::IOFailureReason(DM->InfLoop->GetLastSyncWriteStatus()));
}

void TProgram_Fr::Timer1Timer() { FollowInputs(); }

void TProgram_Fr::FollowInputs() {
  TDataModule1* DM = DataModule1();
  int Selected = -1;
  try {
    const int Mode = RadioGroup1->ItemIndex();
    // The driver scans inputs 3 and 4 while they select a motion; the
    // frame follows its latest values, and this thread never waits for the line.
    const bool Select = Mode == 0 || Mode == 1;
    DM->Input_3->SetAutoRead(Select);
    DM->Input_4->SetAutoRead(Select);
    if (Select) Selected = (DM->Input_3->GetValue() != 0 ? 1 : 0) + (DM->Input_4->GetValue() != 0 ? 2 : 0);
  } catch (...) {
    // The tick reports nothing.
  }
  const QColor Highlight = palette().color(QPalette::Highlight);
  for (int I = 0; I < 4; ++I) Shape[I]->SetPenColor(I == Selected ? Highlight : HiddenColor());
}
