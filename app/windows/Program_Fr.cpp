/*
 * Edits the four motions and the operating mode of the controller's program, and sends them as
 * operator commands through the command queue. Fields and mode are filled from the data module's
 * tags, and one index ties a field, its caption, its hint, its tag and its known value together. A
 * press of a motion's button checks all its rows before one command carries them, while a mode
 * choice is written at once. A one-second timer frames the motion that inputs 3 and 4 select. The
 * pulses-per-millimetre setting lives in the data module and only adds hints beside the fields.
 */
#include "app/windows/Program_Fr.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "app/commands/CommandQueue.h"
#include "app/device/DataModule1.h"
#include "app/device/IOFailure.h"
#include "app/model/Units.h"
#include "app/shell/ErrorGuard.h"
#include "app/widgets/NumberEdit.h"
#include "app/widgets/RadioGroup.h"
#include "app/widgets/Shape.h"
#include "app/windows/Input_Data.h"
#include "app/windows/Question.h"
#include "platform/Exception.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

namespace {

constexpr int GroupWidth = 400, GroupHeight = 241, Gap = 6;
constexpr int RadioHeight = 67;
// The designed area's height, and the store row below it.
constexpr int DesignedHeight = 2 * GroupHeight + 2 * Gap + RadioHeight;
constexpr int StoreRowHeight = 30;
// The pulses per millimetre below the store row, out of the motions' way.
constexpr int UnitsTop = DesignedHeight + Gap + StoreRowHeight + Gap, UnitsRowHeight = 34;
// A row's caption, field and hint across a motion's box: the field narrows
// for the hint only while there is one to show, so that without the setting
// the box looks as designed.
constexpr int CaptionLeft = 12, FieldLeft = 240, FieldWidth = 145;
constexpr int HintedCaptionWidth = 202, HintedFieldLeft = 218, HintedFieldWidth = 85;
// The hint takes what is left of the box: it starts at 218 + 85 + 5 = 308 and is 400 - 4 - 308 =
// 88 wide.
constexpr int HintLeft = HintedFieldLeft + HintedFieldWidth + 5, HintWidth = GroupWidth - 4 - HintLeft;

const char* const PulsesPerMmHelp =
    "Сколько импульсов двигатель делает на миллиметр перемещения, например 400 или 78,74: "
    "тогда рядом с перемещением, скоростью, ускорением и торможением видны мм, мм/с и мм/с². "
    "Пусто — всё только в импульсах.";

// The number in a field, if its text is one.
std::optional<double> Number(const QString& Text) {
  try {
    return tags::StrToFloat(Text.toStdString());
  } catch (const Exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The order matters: the motions' fields come first, then the mode and the setting's row, and only
// then are they filled, because filling touches all of them.
TProgram_Fr::TProgram_Fr(QWidget* Parent) : QMdiSubWindow(Parent) {
  setObjectName("Program_Fr");
  // Closing destroys the editor instead of hiding it, so the destructor runs and can end the scan
  // of the inputs.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle("Параметры движения");

  auto* Body = new QWidget(this);
  Body->setFixedSize(2 * GroupWidth + Gap, UnitsTop + UnitsRowHeight);
  for (int I = 0; I < 4; ++I) {
    GroupBox[I] = MakeMotion(I + 1, Body);
    // Two columns by two rows: motion 1 is at (0, 0), motion 2 at (406, 0), motion 3 at (0, 247)
    // and motion 4 at (406, 247).
    GroupBox[I]->move((I % 2) * (GroupWidth + Gap), (I / 2) * (GroupHeight + Gap));
  }
  const motion::TModeInfo& Mode = motion::Mode();
  RadioGroup1 = new TRadioGroup(Mode.Caption, {Mode.Choices.begin(), Mode.Choices.end()}, Body);
  RadioGroup1->setObjectName("RadioGroup1");
  RadioGroup1->setGeometry(0, 2 * (GroupHeight + Gap), 2 * GroupWidth + Gap, RadioHeight);
  RadioGroup1->SetItemIndex(0);
  StoreButton = new QPushButton("Сохранить в памяти контроллера", Body);
  StoreButton->setObjectName("StoreButton");
  StoreButton->setGeometry(0, DesignedHeight + Gap, 260, StoreRowHeight);
  connect(StoreButton, &QPushButton::clicked, this, [this] {
    // The action is looked up by object name at each press; if the window has none of that name,
    // the press does nothing.
    if (auto* Store = window()->findChild<QAction*>("Store_Param")) Store->trigger();
  });
  StoreMark = new QLabel("Записано, но не сохранено в памяти контроллера", Body);
  StoreMark->setObjectName("StoreMark");
  StoreMark->setGeometry(272, DesignedHeight + Gap, 2 * GroupWidth + Gap - 272, StoreRowHeight);
  StoreMark->setAccessibleDescription(StoreMark->text());
  QFont Bold = StoreMark->font();
  Bold.setBold(true);
  StoreMark->setFont(Bold);
  ShowStoreMark(DataModule1()->Known().Unstored());

  PulsesPerMmLabel = new QLabel("Импульсов на мм", Body);
  PulsesPerMmLabel->setObjectName("Label_PulsesPerMm");
  PulsesPerMmLabel->setGeometry(0, UnitsTop + 3, 120, 27);
  PulsesPerMmEdit = new QLineEdit(Body);
  PulsesPerMmEdit->setObjectName("Edit_PulsesPerMm");
  PulsesPerMmEdit->setGeometry(124, UnitsTop + 3, 100, 27);
  PulsesPerMmEdit->setAccessibleName("Импульсов на мм");
  PulsesPerMmLabel->setBuddy(PulsesPerMmEdit);
  PulsesPerMmNote = new QLabel(Body);
  PulsesPerMmNote->setObjectName("PulsesPerMmNote");
  PulsesPerMmNote->setGeometry(236, UnitsTop, 2 * GroupWidth + Gap - 236, UnitsRowHeight);
  PulsesPerMmNote->setStyleSheet("color: #c00000");
  PulsesPerMmNote->setWordWrap(true);
  // textEdited reports only the user's typing, not setText, so ShowPulsesPerMm has to call the
  // handler itself.
  connect(PulsesPerMmEdit, &QLineEdit::textEdited, this, [this](const QString& T) { PulsesPerMmEdited(T); });
  // Needs the setting's field and note to exist already: it writes to both, and ShowHint does
  // nothing while the field is null.
  ShowPulsesPerMm();
  setWidget(Body);
  move(0, 0);

  // Attached after the initial SetItemIndex(0), so that this placeholder choice cannot reach
  // RadioGroup1Click and be written to the controller.
  RadioGroup1->OnClick = [this] { app::Guarded(this, [this] { RadioGroup1Click(); }); };
  FillFromTags();
  // Sets the frame and the scan of the inputs at once; the timer's first tick comes a second
  // later.
  FollowInputs();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();
}

// Builds the box of motion N, counted from 1, and enters its widgets in the shared arrays. Button
// and Shape are indexed by N - 1, the rows by motion::IndexOf.
QGroupBox* TProgram_Fr::MakeMotion(int N, QWidget* Parent) {
  const int I = N - 1;
  auto* Box = new QGroupBox(QString("Движение %1 ").arg(N), Parent);
  Box->setObjectName(QString("GroupBox%1").arg(N));
  Box->setFixedSize(GroupWidth, GroupHeight);
  // Rows start at 28 and step by 35, and the button stands at 203 = 28 + 5 * 35, so five rows fit
  // above it; a sixth would lie on the button.
  int Top = 28;
  for (const motion::TRowInfo& R : motion::Rows()) {
    auto* Label = new QLabel(R.Caption, Box);
    Label->setObjectName(QString("Label_%1_%2").arg(R.Name).arg(N));
    Label->setGeometry(CaptionLeft, Top, FieldLeft - 8 - CaptionLeft, 23);
    auto* Edit = new TNumberEdit(
        R.Kind == motion::TFieldKind::Travel ? TNumberEdit::TKind::Travel : TNumberEdit::TKind::Other, Box);
    Edit->setObjectName(QString::fromStdString("Edit_" + motion::TagName(R.Row, N)));
    Edit->setGeometry(FieldLeft, Top, FieldWidth, 23);
    Label->setBuddy(Edit);
    const std::size_t Index = motion::IndexOf(R.Row, N);
    // textChanged also fires when the program sets the text, so marks and hints follow fills as
    // well as typing. ShowMarks walks all the fields, so no text may change before the four boxes
    // are built.
    connect(Edit, &QLineEdit::textChanged, this, [this, Index] {
      ShowMarks();
      ShowHint(Index);
    });
    FFields[Index] = Edit;
    FLabels[Index] = Label;
    // A row without a unit gets no hint label, and ShowHint passes over its null entry.
    if (units::UnitOf(R.Row)) {
      auto* Hint = new QLabel(Box);
      Hint->setObjectName(QString::fromStdString("Hint_" + motion::TagName(R.Row, N)));
      Hint->setGeometry(HintLeft, Top, HintWidth, 23);
      Hint->hide();
      FHints[Index] = Hint;
    }
    Top += 35;
  }
  Button[I] = new QPushButton("Задать", Box);
  Button[I]->setObjectName(QString("Button%1").arg(N));
  Button[I]->setGeometry((GroupWidth - 90) / 2, 203, 90, 27);
  connect(Button[I], &QPushButton::clicked, this, [this, N] {
    // One command at a time: a press while another talks to the controller does nothing.
    if (TCommandQueue* Q = app::Commands(); Q != nullptr && !Q->Busy())
      app::Guarded(this, [this, N] { Set(N); });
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

TNumberEdit* TProgram_Fr::Field(motion::TRow Row, int Motion) const {
  return FFields[motion::IndexOf(Row, Motion)];
}

QLabel* TProgram_Fr::Hint(motion::TRow Row, int Motion) const { return FHints[motion::IndexOf(Row, Motion)]; }

// Puts the kept setting into its field, then runs the same path as typing to bring the note, the
// border and the hints in line.
void TProgram_Fr::ShowPulsesPerMm() {
  const std::optional<double>& Setting = DataModule1()->PulsesPerMm;
  PulsesPerMmEdit->setText(
      Setting ? QString::fromStdString(units::PulsesPerMmText(*Setting, units::LocaleSeparator()))
              : QString());
  PulsesPerMmEdited(PulsesPerMmEdit->text());
}

// Runs at each keystroke: text that parses becomes the setting at once, while other text only
// shows the problem and the value still in force.
void TProgram_Fr::PulsesPerMmEdited(const QString& Text) {
  const units::TPulsesPerMm Parsed = units::ParsePulsesPerMm(Text.toStdString());
  const std::optional<double>& Kept = DataModule1()->PulsesPerMm;
  const QString Problem =
      Parsed.Ok()
          ? QString()
          : QString::fromStdString("«" + Text.toStdString() + "» — " + units::ProblemRussian(Parsed.Problem) +
                                   "; нужно " + units::RuleRussian() + " или пусто. Действует " +
                                   (Kept ? units::PulsesPerMmText(*Kept, units::LocaleSeparator())
                                         : std::string("пустое: всё в импульсах")));
  PulsesPerMmNote->setText(Problem);
  PulsesPerMmNote->setAccessibleDescription(Problem);
  PulsesPerMmEdit->setStyleSheet(Parsed.Ok() ? QString()
                                             : QString("QLineEdit { border: 2px solid #c00000; }"));
  const QString Note = Parsed.Ok() ? QString(PulsesPerMmHelp) : Problem;
  PulsesPerMmEdit->setToolTip(Note);
  PulsesPerMmEdit->setAccessibleDescription(Note);
  // The kept setting and the hints stay as they were, so an unfinished number does not disturb the
  // motions' boxes.
  if (!Parsed.Ok()) return;
  TDataModule1& DM = *DataModule1();
  // Compared as optionals, so going between empty and a number counts as a change too. The setting
  // is stored and the hints are redrawn before the signal, so listeners already find the new
  // value.
  const bool Changed = DM.PulsesPerMm != Parsed.Value;
  DM.PulsesPerMm = Parsed.Value;
  ShowHints();
  if (Changed) emit PulsesPerMmChanged();
}

void TProgram_Fr::ShowHints() {
  LayRows(DataModule1()->PulsesPerMm.has_value());
  for (std::size_t I = 0; I < std::size(FFields); ++I) ShowHint(I);
}

// Shows the converted value beside one field. The hint is hidden when there is no setting, when
// the text is not a number, or when HintText gives nothing.
void TProgram_Fr::ShowHint(std::size_t Index) {
  QLabel* Hint = FHints[Index];
  // The constructor fills fields before the setting's own row exists.
  if (Hint == nullptr || PulsesPerMmEdit == nullptr) return;
  const std::optional<double>& Setting = DataModule1()->PulsesPerMm;
  const std::optional<double> Pulses = Number(FFields[Index]->text());
  const motion::TValue& V = motion::Values()[Index];
  const std::optional<std::string> Text =
      Setting && Pulses ? units::HintText(V.Row, *Pulses, *Setting) : std::nullopt;
  if (!Text) {
    Hint->hide();
    Hint->clear();
    return;
  }
  const QString Shown = QString::fromStdString(*Text);
  Hint->setText(Shown);
  // Said whole also where a long number is cut off.
  const QString Said = QString("%1, движение %2: %3").arg(FLabels[Index]->text()).arg(V.Motion).arg(Shown);
  Hint->setToolTip(Said);
  Hint->setAccessibleDescription(Said);
  Hint->show();
}

void TProgram_Fr::LayRows(bool WithHints) {
  // This runs at each accepted keystroke in the setting, so geometry is touched only when the
  // setting appears or disappears. The flag must agree with the layout MakeMotion gives, which is
  // the one without hints.
  if (WithHints == FRowsWithHints) return;
  FRowsWithHints = WithHints;
  // The delays' too, so that the fields stay in one column.
  for (std::size_t I = 0; I < std::size(FFields); ++I) {
    const int Top = FFields[I]->y();
    // With hints the caption shrinks from 220 to 202, and the field moves from 240 to 218 and
    // narrows from 145 to 85; the vertical place is kept.
    FLabels[I]->setGeometry(CaptionLeft, Top, WithHints ? HintedCaptionWidth : FieldLeft - 8 - CaptionLeft,
                            23);
    FFields[I]->setGeometry(WithHints ? HintedFieldLeft : FieldLeft, Top,
                            WithHints ? HintedFieldWidth : FieldWidth, 23);
  }
}

// Replaces the whole editor, typed text included: known values are shown from their tags, and the
// others are displayed as unknown.
void TProgram_Fr::FillFromTags() {
  const TDataModule1& DM = *DataModule1();
  for (std::size_t I = 0; I < std::size(FFields); ++I)
    if (DM.Known().Known(I))
      ShowTagValue(I);
    else
      FFields[I]->FillUnknown();
  ShowMarks();
  if (DM.Known().Known(motion::ModeIndex)) {
    SelectMode(DM.InfLoop->GetValue());
  } else {
    // No choice while the mode is not known; clearing writes nothing.
    SelectMode(-1);
  }
}

// Read holds one flag for each program value, the mode's at motion::ModeIndex. Fields whose flag
// is false keep their text, typed or not, and a vector that is too short throws from at().
void TProgram_Fr::FillFromTags(const std::vector<bool>& Read) {
  for (std::size_t I = 0; I < std::size(FFields); ++I)
    if (Read.at(I)) ShowTagValue(I);
  ShowMarks();
  if (Read.at(motion::ModeIndex)) SelectMode(DataModule1()->InfLoop->GetValue());
}

// Fills only the gaps: a field that no longer counts as unknown is left alone, so nothing the
// operator entered is overwritten.
void TProgram_Fr::FillUnknownFromTags() {
  const TDataModule1& DM = *DataModule1();
  for (std::size_t I = 0; I < std::size(FFields); ++I)
    if (FFields[I]->Unknown() && DM.Known().Known(I)) ShowTagValue(I);
  ShowMarks();
  // Both tests are needed: the program must have left the mode blank, and the operator must not
  // have chosen one since.
  if (RadioGroup1->ItemIndex() == -1 && FFilledMode == -1 && DM.Known().Known(motion::ModeIndex)) {
    // While this is set, RadioGroup1Click only notes the shown mode, so showing the controller's
    // own mode submits no write.
    FQuietSelect = true;
    SelectMode(DM.InfLoop->GetValue());
    FQuietSelect = false;
  }
}

void TProgram_Fr::ShowTagValue(std::size_t Index) {
  const double Value = DataModule1()->ProgramTags()[Index]->GetValue();
  FFields[Index]->Fill(QString::fromStdString(tags::FormatGeneral(Value)));
}

TProgram_Fr::~TProgram_Fr() {
  // The inputs monitor, when open, keeps inputs 3 and 4 scanned for itself.
  TDataModule1* DM = DataModule1();
  // The data module may already be gone when the window is destroyed.
  if (DM == nullptr || InputsMonitorOpen()) return;
  DM->Input_3->SetAutoReadWhenFree(false);
  DM->Input_4->SetAutoReadWhenFree(false);
}

bool TProgram_Fr::InputsMonitorOpen() const {
  QMdiArea* Area = mdiArea();
  // Outside an MDI area there is no monitor to find, so the destructor then ends the scan.
  if (Area == nullptr) return false;
  for (QMdiSubWindow* W : Area->subWindowList())
    if (qobject_cast<TInput_Data*>(W) != nullptr) return true;
  return false;
}

// Shows a mode without treating it as the operator's choice: FFilledMode becomes the baseline
// against which Unkept and Edited detect one.
void TProgram_Fr::SelectMode(double Value) {
  // No number is no choice.
  const double Clamped = std::isnan(Value) ? -1.0 : std::clamp(std::trunc(Value), -1.0, 3.0);
  FFilledMode = static_cast<int>(Clamped);
  FProgramSelects = true;
  RadioGroup1->SetItemIndex(FFilledMode);
  FProgramSelects = false;
  FShownMode = RadioGroup1->ItemIndex();
}

void TProgram_Fr::ShowMarks() {
  const motion::TKnownValues& Known = DataModule1()->Known();
  for (std::size_t I = 0; I < std::size(FFields); ++I) {
    const std::optional<double> Held = Known.InController(I);
    // A mark means the controller's value is known and the field says something else. If it holds
    // 400, the text 400 is unmarked, while 450 or text that is no number is marked; with no known
    // value there is no mark.
    FFields[I]->SetMarked(Held && Number(FFields[I]->text()) != Held);
  }
}

// Tells whether the editor has input that would be lost. Typed text that is not a number counts as
// such, and the mode counts only if it differs from the one filled in.
bool TProgram_Fr::Unkept() const {
  const motion::TKnownValues& Known = DataModule1()->Known();
  for (std::size_t I = 0; I < std::size(FFields); ++I) {
    if (!FFields[I]->Typed()) continue;
    const std::optional<double> V = Number(FFields[I]->text());
    if (!V || !Known.Kept(I, *V)) return true;
  }
  const int Mode = RadioGroup1->ItemIndex();
  return Mode != FFilledMode && !Known.Kept(motion::ModeIndex, Mode);
}

// Gives the program as the editor stands, the fields in index order and then the mode. Untyped
// fields take the tag's value rather than the displayed text; typed text that is not a number
// throws, so callers must be ready for it.
std::vector<double> TProgram_Fr::Edited() const {
  const std::vector<TPLCTagNumber*>& Tags = DataModule1()->ProgramTags();
  std::vector<double> Values;
  for (std::size_t I = 0; I < std::size(FFields); ++I)
    Values.push_back(FFields[I]->Typed() ? tags::StrToFloat(FFields[I]->text().toStdString())
                                         : Tags[I]->GetValue());
  const int Mode = RadioGroup1->ItemIndex();
  Values.push_back(Mode != FFilledMode ? Mode : Tags[motion::ModeIndex]->GetValue());
  return Values;
}

QStringList TProgram_Fr::EmptyFields(int N) const {
  QStringList Empty;
  for (const motion::TRowInfo& R : motion::Rows())
    if (Field(R.Row, N)->text().trimmed().isEmpty()) Empty << QString::fromUtf8(R.Caption);
  return Empty;
}

void TProgram_Fr::OfferReadBack(int N, const QStringList& Empty) {
  const QString Text = QString(
                           "Ничего не записано: в группе «Движение %1» не заполнены поля «%2». "
                           "Прочитать данные из контроллера?")
                           .arg(N)
                           .arg(Empty.join("», «"));
  // Answer 0 is the first button, the one that reads; with another answer the editor stays as it
  // is.
  if (app::Ask(this, "EmptyFields", QMessageBox::Warning, Text, {"Прочитать данные", "Отмена"}) != 0) return;
  if (auto* ReadData = window()->findChild<QAction*>("ReadData")) ReadData->trigger();
}

// Sends motion N in three steps: refuse empty fields, check and collect the rows, then submit them
// as one command. An exception in the checks drops the unsubmitted command, so nothing reaches the
// controller.
void TProgram_Fr::Set(int N) {
  TDataModule1* DM = DataModule1();
  // An empty field is a value nobody gave: nothing of the motion is sent, or
  // the controller would run a motion with a zero in it.
  if (const QStringList Empty = EmptyFields(N); !Empty.isEmpty()) {
    OfferReadBack(N, Empty);
    return;
  }
  // Every row is checked before any is sent, so the controller never holds
  // half of a motion the window shows.
  auto Command = std::make_unique<TDeviceCommand>(TDeviceCommand::TKind::Operator);
  std::vector<std::string> Texts;
  for (const motion::TRowInfo& R : motion::Rows()) {
    const std::string Text = Field(R.Row, N)->text().toStdString();
    const double Value = tags::StrToFloat(Text);
    TPLCTagNumber* Tag = DM->MotionTag(R.Row, N);
    // 70000 would land as 4464 while the field still showed 70000.
    const double Held = Tag->HeldValue(Value);
    // HeldValue tells what the register would contain. The message depends on the typed number:
    // one with a fraction is reported as not whole, while a whole one such as 70000 is reported as
    // not fitting.
    if (Held != Value)
      throw Exception((Value != std::trunc(Value)
                           ? "«" + Text + "» — не целое число, а контроллер хранит только целые"
                           : "Значение «" + Text + "» не помещается в регистр контроллера") +
                      ": в нём было бы " + tags::FormatGeneral(Held));
    Command->AddWrite(*Tag, Value);
    Texts.push_back(Text);
  }
  // Rows after a failed one are not sent, which is why the Finished handler asks Sent before it
  // looks at an outcome.
  Command->SetStopOnFailure(true);
  TDeviceCommand* C = app::Commands()->Submit(std::move(Command));
  // The queue did not take the command, so there is no outcome to wait for.
  if (C == nullptr) return;
  // The marks follow what went through, also when a row stops the command.
  connect(C, &TDeviceCommand::ExchangeDone, this, [this] { ShowMarks(); });
  connect(C, &TDeviceCommand::Finished, this, [this, C, Texts] {
    for (std::size_t I = 0; I < C->Count(); ++I) {
      const TDeviceCommand::TOutcome& O = C->Outcome(I);
      if (!C->Sent(I) || O.Ok()) continue;
      const std::string Why = app::IOFailureReasonRussian(O.Result);
      app::Guarded(this, [&] { throw Exception("Значение «" + Texts[I] + "» не записано: " + Why); });
      return;
    }
  });
}

void TProgram_Fr::RadioGroup1Click() {
  // The program itself is moving the selection: the shown mode is noted and nothing is written.
  if (FRestoring || FQuietSelect) {
    FShownMode = RadioGroup1->ItemIndex();
    return;
  }
  TCommandQueue* Queue = app::Commands();
  auto Command = std::make_unique<TDeviceCommand>(TDeviceCommand::TKind::Operator);
  Command->AddWrite(*DataModule1()->InfLoop, RadioGroup1->ItemIndex());
  // A missing queue is treated like a refusal. For example, with mode 1 shown and 2 chosen, a null
  // result puts the group back to 1, and FRestoring keeps that step from submitting another write.
  TDeviceCommand* C = Queue != nullptr ? Queue->Submit(std::move(Command)) : nullptr;
  if (C == nullptr) {
    // Chosen while another command talks to the controller: nothing is
    // written, so the choice does not stay either.
    FRestoring = true;
    RadioGroup1->SetItemIndex(FShownMode);
    FRestoring = false;
    return;
  }
  // Noted when the command is accepted, not when it succeeds: after a failed write the new choice
  // stays selected and the failure is reported.
  FShownMode = RadioGroup1->ItemIndex();
  connect(C, &TDeviceCommand::Finished, this, [this, C] {
    // With the port closed the status bar says so already, and the editor may
    // be in use offline; a box each time it opens would only be noise.
    const TProtocolIOResult Status = C->Outcome(0).Result;
    if (Status != ioOk && !app::PortClosed(Status))
      app::Guarded(this, [&] {
        throw Exception(std::string("Режим работы не записан: ") + app::IOFailureReasonRussian(Status));
      });
  });
}

void TProgram_Fr::ShowStoreMark(bool Unstored) { StoreMark->setVisible(Unstored); }

void TProgram_Fr::Timer1Timer() { FollowInputs(); }

// Runs from the constructor and at each tick, so a change of mode starts or stops the scan within
// about a second.
void TProgram_Fr::FollowInputs() {
  TDataModule1* DM = DataModule1();
  int Selected = -1;
  try {
    const int Mode = RadioGroup1->ItemIndex();
    // The driver scans inputs 3 and 4 while they select a motion; the
    // frame follows its latest values, and this thread never waits for the line.
    const bool Select = Mode == 0 || Mode == 1;
    DM->Input_3->SetAutoReadWhenFree(Select);
    DM->Input_4->SetAutoReadWhenFree(Select);
    // Input 3 counts 1 and input 4 counts 2: with only input 4 on, Selected is 2, which frames
    // motion 3. In the other modes, or if a call throws, it stays -1 and no frame is shown.
    if (Select) Selected = (DM->Input_3->GetValue() != 0 ? 1 : 0) + (DM->Input_4->GetValue() != 0 ? 2 : 0);
  } catch (...) {
    // The tick reports nothing.
  }
  // Read from the palette at each tick, so the frame follows a change of colours.
  const QColor Highlight = palette().color(QPalette::Highlight);
  for (int I = 0; I < 4; ++I) Shape[I]->SetPenColor(I == Selected ? Highlight : HiddenColor());
}
