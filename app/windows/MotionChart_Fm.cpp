/*
 * Shows a motion program as speed and position curves over time, and in their place a recording of
 * the controller's pulse counter, inputs and output. Refresh gathers the values, from the open
 * editor's fields or else from the tags, and calls Draw when something differs from the last
 * picture. The recorder's signals lead to DrawTrace, which hides the computed curves while there
 * are samples and lays the plans over the measured motions. Both drawing paths share the time and
 * position axes and the Scale factor, so each has to set the axes again when it takes over. Saving
 * writes the chart as an image or the samples as CSV.
 */
#include "app/windows/MotionChart_Fm.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMdiArea>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/commands/TraceRecorder.h"
#include "app/device/DataModule1.h"
#include "app/model/MotionModel.h"
#include "app/model/Profile.h"
#include "app/model/Units.h"
#include "app/shell/ErrorGuard.h"
#include "app/widgets/NumberEdit.h"
#include "app/widgets/RadioGroup.h"
#include "app/windows/Program_Fr.h"
#include "platform/Exception.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

namespace {

using motion::TRow;

// Stands for a field whose text is not a number. It travels through Refresh and Draw like a value,
// so the row can name the bad field while the other motions are still shown.
constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();

QString Seconds(double S) { return QString::fromStdString(tags::FormatFloat("0.00", S)) + " с"; }

// The axes' numbers as the program's number text writes them: its decimal
// separator, and no group separator (a Russian reader takes "2,000" for 2).
QLocale AxisLocale() {
  // The separator is found by formatting 0.5 and looking at the result: "0,5" selects the Russian
  // locale, anything else the C locale with its point.
  QLocale L =
      tags::FormatFloat("0.0", 0.5) == "0,5" ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c();
  L.setNumberOptions(QLocale::OmitGroupSeparator);
  return L;
}
QString Number(double V) { return QString::fromStdString(tags::FormatGeneral(V)); }

// What the picture shows, as its title: the saved image says it too.
QString Title(int Mode, int Motion) {
  // A negative mode means not known, and must return here before it is used as an index into the
  // choices.
  if (Mode < 0) return "Режим работы не известен";
  QString Text = QString("Режим: ") + motion::Mode().Choices.at(static_cast<std::size_t>(Mode));
  // Only modes 0 and 1 run a single selected motion, so only there does the title name it. Motion
  // counts from 1 here, unlike the combo box's index.
  if (Mode == 0 || Mode == 1) Text += QString(", движение %1").arg(Motion);
  if (Mode == 3) Text += ", два круга";
  return Text;
}

// NaN never equals itself, so with a plain comparison one unreadable field would make each Refresh
// look like a change and redraw the chart. Vectors of different length are unequal.
bool Same(const std::vector<double>& A, const std::vector<double>& B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(),
                    [](double X, double Y) { return X == Y || (std::isnan(X) && std::isnan(Y)); });
}

}  // namespace

// Builds the widgets and connections but computes no curves: the first Refresh comes from
// showEvent, when the window is already in the frame's area and an open editor can be found.
TMotionChart_Fm::TMotionChart_Fm(QWidget* Parent) : QMdiSubWindow(Parent) {
  setObjectName("MotionChart_Fm");
  // Closing deletes the window together with its children, the recorder among them, so a recording
  // that was not saved goes with it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("График движения");

  auto* Body = new QWidget(this);
  auto* Layout = new QVBoxLayout(Body);
  auto* Top = new QHBoxLayout;
  auto* MotionLabel = new QLabel("Движение:", Body);
  Motion = new QComboBox(Body);
  Motion->setObjectName("Motion");
  // The item's index is the motion number less one; the calls that need the number add 1 to
  // currentIndex.
  for (int N = 1; N <= motion::MotionCount; ++N) Motion->addItem(QString::number(N));
  MotionLabel->setBuddy(Motion);
  Save = new QPushButton("Сохранить…", Body);
  Save->setObjectName("Save");
  Record = new QPushButton("Запись", Body);
  Record->setObjectName("Record");
  Record->setToolTip("Записать, что делает контроллер: счётчик импульсов, входы и выход");
  StopRecord = new QPushButton("Стоп", Body);
  StopRecord->setObjectName("StopRecord");
  StopRecord->setToolTip("Остановить запись");
  ClearRecord = new QPushButton("Очистить", Body);
  ClearRecord->setObjectName("ClearRecord");
  ClearRecord->setToolTip("Убрать запись с графика");
  InMm = new QCheckBox("Оси в мм", Body);
  InMm->setObjectName("InMm");
  InMm->setToolTip(
      "Положение и скорость в мм и мм/с; нужно значение «Импульсов на мм» в окне «Параметры движения»");
  InMm->setAccessibleDescription(InMm->toolTip());
  Top->addWidget(MotionLabel);
  Top->addWidget(Motion);
  Top->addSpacing(12);
  Top->addWidget(InMm);
  Top->addStretch(1);
  Top->addWidget(Record);
  Top->addWidget(StopRecord);
  Top->addWidget(ClearRecord);
  Top->addWidget(Save);
  Layout->addLayout(Top);

  auto* C = new QChart;
  Velocity = new QLineSeries(C);
  Velocity->setName("Скорость, имп/с");
  Position = new QLineSeries(C);
  Position->setName("Положение, имп");
  Measured = new QLineSeries(C);
  Measured->setName("Счётчик, имп");
  Measured->setVisible(false);
  C->addSeries(Velocity);
  C->addSeries(Position);
  C->addSeries(Measured);
  FTime = new QValueAxis(C);
  FTime->setTitleText("Время, с");
  FSpeed = new QValueAxis(C);
  FSpeed->setTitleText("Скорость, имп/с");
  FPlace = new QValueAxis(C);
  FPlace->setTitleText("Положение, имп");
  // Whole pulses, and the program's decimal separator on the time axis.
  C->setLocalizeNumbers(true);
  C->setLocale(AxisLocale());
  FSpeed->setLabelFormat("%.0f");
  FPlace->setLabelFormat("%.0f");
  // One grid: the position's lines would fall between the speed's.
  FPlace->setGridLineVisible(false);
  C->addAxis(FTime, Qt::AlignBottom);
  C->addAxis(FSpeed, Qt::AlignLeft);
  C->addAxis(FPlace, Qt::AlignRight);
  Velocity->attachAxis(FTime);
  Velocity->attachAxis(FSpeed);
  Position->attachAxis(FTime);
  Position->attachAxis(FPlace);
  Measured->attachAxis(FTime);
  // The counter uses the position's axis, so the measured line and the plans laid over it can be
  // compared directly.
  Measured->attachAxis(FPlace);
  Chart = new QChartView(C, Body);
  Chart->setObjectName("Chart");
  Chart->setRenderHint(QPainter::Antialiasing);
  Chart->setMinimumSize(760, 360);
  Chart->setFocusPolicy(Qt::NoFocus);
  Layout->addWidget(Chart, 1);

  // The lamps over the recording's time: each one a step line on its own level.
  auto* L = new QChart;
  L->setLocalizeNumbers(true);
  L->setLocale(AxisLocale());
  FLampTime = new QValueAxis(L);
  // Each lamp's band named on the left; lit is high in its band.
  auto* Levels = new QCategoryAxis(L);
  Levels->setRange(0, 5);
  Levels->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
  static const char* const LampNames[5] = {"Вход 1", "Вход 2", "Вход 3", "Вход 4", "Выход"};
  // A category is given by its upper end, and the ends have to rise, so the lamps are added from
  // the bottom up: "Выход" ends at 1 and "Вход 1" at 5. DrawTrace computes its levels to match
  // these bands.
  for (int I = 4; I >= 0; --I) Levels->append(LampNames[I], 5 - I);
  FLampLevel = Levels;
  L->legend()->hide();
  L->addAxis(FLampTime, Qt::AlignBottom);
  L->addAxis(FLampLevel, Qt::AlignLeft);
  for (int I = 0; I < 5; ++I) {
    Lamp[I] = new QLineSeries(L);
    Lamp[I]->setName(LampNames[I]);
    L->addSeries(Lamp[I]);
    Lamp[I]->attachAxis(FLampTime);
    Lamp[I]->attachAxis(FLampLevel);
  }
  LampChart = new QChartView(L, Body);
  LampChart->setObjectName("LampChart");
  LampChart->setMinimumSize(760, 230);
  LampChart->setFocusPolicy(Qt::NoFocus);
  LampChart->setVisible(false);
  Layout->addWidget(LampChart);
  TraceState = new QLabel(Body);
  TraceState->setObjectName("TraceState");
  TraceState->setWordWrap(true);
  Layout->addWidget(TraceState);
  TraceMotions = new QLabel(Body);
  TraceMotions->setObjectName("TraceMotions");
  TraceMotions->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Layout->addWidget(TraceMotions);
  for (int I = 0; I < motion::MotionCount; ++I) {
    Row[I] = new QLabel(Body);
    Row[I]->setObjectName(QString("Row%1").arg(I + 1));
    Row[I]->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Layout->addWidget(Row[I]);
  }
  setWidget(Body);
  // The frame's AddChild reads this position as the wanted place and steps away from it when
  // another window is already there.
  move(0, 0);

  FRecorder = new TTraceRecorder(this);
  connect(FRecorder, &TTraceRecorder::Sampled, this, [this] { DrawTrace(); });
  // The reason is stored before ShowTraceState runs, because that is where it is put in front of
  // the sample count.
  connect(FRecorder, &TTraceRecorder::Stopped, this, [this](const QString& Why) {
    FStopWhy = Why;
    DrawTrace();
    ShowTraceState();
  });
  connect(Record, &QPushButton::clicked, this, [this] {
    app::Guarded(this, [this] {
      // The throw leaves before the reason is cleared, so a start that fails keeps the explanation
      // of how the previous recording ended.
      if (!FRecorder->Start()) throw Exception("Запись невозможна: порт не открыт.");
      FStopWhy.clear();
      DrawTrace();
      ShowTraceState();
    });
  });
  connect(StopRecord, &QPushButton::clicked, this, [this] { FRecorder->Stop(); });
  connect(ClearRecord, &QPushButton::clicked, this, [this] {
    FRecorder->Stop();
    FRecorder->Clear();
    // Cleared after Stop, so that a reason set through the Stopped signal does not outlive the
    // recording it belongs to.
    FStopWhy.clear();
    DrawTrace();
    ShowTraceState();
  });
  ShowTraceState();
  // "Запись" follows the port's opening and closing.
  auto* PortWatch = new QTimer(this);
  // Half a second is the longest the button lags behind the port. During a recording the timer
  // does nothing, since DrawTrace updates the state with each sample.
  PortWatch->setInterval(500);
  connect(PortWatch, &QTimer::timeout, this, [this] {
    if (!FRecorder->Recording()) ShowTraceState();
  });
  PortWatch->start();

  connect(InMm, &QCheckBox::toggled, this, [this] { Refresh(); });
  connect(Motion, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(Save, &QPushButton::clicked, this, [this] { app::Guarded(this, [this] { SaveExecute(); }); });
  Listen();
}

// FListening holds just the tags still alive, because HandleTagDestroying takes out those that go
// first; without that this loop would call into destroyed objects.
TMotionChart_Fm::~TMotionChart_Fm() {
  for (TTag* T : FListening) T->RemoveCallBacks(this);
}

// Registers for the tags that Refresh reads: the program's values and inputs 3 and 4, which select
// the motion. Without a device module nothing is registered, and Refresh returns early too.
void TMotionChart_Fm::Listen() {
  TDataModule1* DM = DataModule1();
  if (DM == nullptr) return;
  FListening.assign(DM->ProgramTags().begin(), DM->ProgramTags().end());
  FListening.push_back(DM->Input_3);
  FListening.push_back(DM->Input_4);
  for (TTag* T : FListening) T->AddCallBacks(this);
}

void TMotionChart_Fm::HandleTagDestroying(TTag* Tag) {
  FListening.erase(std::remove(FListening.begin(), FListening.end(), Tag), FListening.end());
}

// A window can be shown more than once, hence the unique connection. That check works with a
// member function pointer but not with a lambda, so Refresh is passed directly.
void TMotionChart_Fm::showEvent(QShowEvent* Event) {
  QMdiSubWindow::showEvent(Event);
  // Now in the frame's area, where an open editor is found; an editor
  // opened later becomes the active window.
  if (QMdiArea* Area = mdiArea())
    connect(Area, &QMdiArea::subWindowActivated, this, &TMotionChart_Fm::Refresh, Qt::UniqueConnection);
  Refresh();
}

// Finds the open editor, or null when there is none or this window is not in an area yet. The
// frame's OpenChild keeps to one window of a class, so the first match is enough.
TProgram_Fr* TMotionChart_Fm::Editor() const {
  QMdiArea* Area = mdiArea();
  if (Area == nullptr) return nullptr;
  for (QMdiSubWindow* W : Area->subWindowList())
    if (auto* E = qobject_cast<TProgram_Fr*>(W)) return E;
  return nullptr;
}

void TMotionChart_Fm::Follow(TProgram_Fr* E) {
  // Refresh calls this on each pass; returning for the editor already followed keeps its signals
  // from being connected again and again.
  if (E == nullptr || E == FFollowed) return;
  FFollowed = E;
  // Once it is gone the tags count again; looked at from the event loop,
  // when the editor has left the area.
  connect(
      E, &QObject::destroyed, this, [this] { Refresh(); }, Qt::QueuedConnection);
  // The mode has no edit field; its changes arrive through the radio buttons connected below.
  for (const motion::TValue& V : motion::Values())
    if (!V.IsMode) connect(E->Field(V.Row, V.Motion), &QLineEdit::textChanged, this, [this] { Refresh(); });
  for (int I = 0; I < E->RadioGroup1->Count(); ++I)
    connect(E->RadioGroup1->Button(I), &QRadioButton::toggled, this, [this] { Refresh(); });
}

// Collects the values, the mode and the selected motion, and draws only when one of them or the
// scale has changed. It can therefore be called freely from any signal that might matter.
void TMotionChart_Fm::Refresh() {
  TDataModule1* DM = DataModule1();
  if (DM == nullptr) return;
  TProgram_Fr* E = Editor();
  Follow(E);
  const std::vector<TPLCTagNumber*>& Tags = DM->ProgramTags();
  std::vector<double> Values;
  // Stops one short of ValueCount: the mode is not among the numbers and is read separately
  // through ModeIndex.
  for (std::size_t I = 0; I + 1 < motion::ValueCount; ++I) {
    double V = Tags[I]->GetValue();
    if (E != nullptr) {
      const motion::TValue& Value = motion::Values()[I];
      try {
        V = tags::StrToFloat(E->Field(Value.Row, Value.Motion)->text().toStdString());
      } catch (const Exception&) {
        // The tag's value is not used as a fallback here, as the curve would then show something
        // other than what the editor says.
        V = NotANumber;
      }
    }
    Values.push_back(V);
  }
  const double Tag = Tags[motion::ModeIndex]->GetValue();
  // The tag's number is cut to a whole one and limited to -1..3 before the cast, which is
  // undefined for a double outside int's range: 2.9 gives 2, 7 gives 3 and -5 gives -1. NaN is
  // taken out first because clamping would let it through.
  const int Mode = E != nullptr      ? E->RadioGroup1->ItemIndex()
                   : std::isnan(Tag) ? -1
                                     : static_cast<int>(std::clamp(std::trunc(Tag), -1.0, 3.0));
  const bool Selects = Mode == 0 || Mode == 1;
  Motion->setEnabled(Selects);
  // While the port is open the inputs choose, as on the controller; their
  // values come from whoever scans them (the editor, the input monitor).
  if (Selects && DM->SerialPortDriver1->GetActive()) {
    // The two inputs form a binary index, input 3 counting 1 and input 4 counting 2: with only
    // input 4 on, K is 2 and motion 3 is selected.
    const int K = (DM->Input_3->GetValue() != 0 ? 1 : 0) + (DM->Input_4->GetValue() != 0 ? 2 : 0);
    if (Motion->currentIndex() != K) {
      // Without the blocker, setting the index would signal a change and enter Refresh again in
      // the middle of this pass.
      const QSignalBlocker Quiet(Motion);
      Motion->setCurrentIndex(K);
    }
  }
  InMm->setEnabled(DM->PulsesPerMm.has_value());
  std::vector<double> Shown = Values;
  // Mode, motion and scale are appended so that one comparison covers them along with the numbers.
  // Anything new that the picture depends on has to be added here, or its changes will not be
  // drawn.
  Shown.push_back(Mode);
  Shown.push_back(Motion->currentIndex());
  Shown.push_back(Scale());
  // FShowing is false before the first drawing and after DrawTrace has taken the recording away;
  // the picture is then drawn even if the values are the same.
  if (FShowing && Same(Shown, FShown)) return;
  FShown = Shown;
  FShowing = true;
  Draw(Values, Mode);
}

// Computes the profile, writes one text line per motion and then fills the curves and axes. The
// values are kept in FValues, since Plans needs them later for the recording.
void TMotionChart_Fm::Draw(const std::vector<double>& Values, int Mode) {
  TDataModule1* DM = DataModule1();
  FValues = Values;
  // The lambda tells Profile whether the motion's tag would hold a value unchanged: when HeldValue
  // gives back a different number, the typed value cannot be kept as it is.
  const motion::TProfile Profile =
      motion::Profile(Values, Mode, Motion->currentIndex() + 1,
                      [DM](TRow R, int N, double V) { return DM->MotionTag(R, N)->HeldValue(V) == V; });

  for (const motion::TMotionFacts& F : Profile.Motions) {
    QStringList Warnings;
    if (F.Numbers && F.Skipped)
      Warnings << "Движение пропускается";
    else if (F.Numbers && !F.SpeedReached)
      Warnings << "Скорость не достигается: максимум " + Number(F.Peak) + " имп/с";
    for (const motion::TFieldWarning& W : F.Fields)
      Warnings << (W.Kind == motion::TFieldWarning::NotANumber
                       ? QString("Не число: ")
                       : QString("Не помещается в регистр контроллера: ")) +
                      motion::Info(W.Row).Caption;
    QString Text = QString("Движение %1: ").arg(F.Motion);
    if (F.Numbers) {
      Text += "разгон " + Seconds(F.Acc) + ", равномерно " + Seconds(F.Cruise) + ", торможение " +
              Seconds(F.Dcc) + ", всего " + Seconds(F.Total);
      if (!F.Skipped) Text += ", пик " + Number(F.Peak) + " имп/с";
    }
    if (!Warnings.isEmpty()) Text += (F.Numbers ? ". " : "") + Warnings.join(". ");
    Row[F.Motion - 1]->setText(Text);
    Row[F.Motion - 1]->setStyleSheet(F.Warns() ? "color: #a00000" : QString());
  }

  // Profile works in pulses and only the drawn points are scaled. With 200 pulses per mm K is
  // 0.005, so 1000 pulses are drawn at 5 mm; the text lines above stay in pulses.
  const double K = Scale();
  NameAxes();
  QList<QPointF> V, P;
  for (const motion::TPoint& X : Profile.Velocity) V << QPointF(X.T, X.Value * K);
  for (const motion::TPoint& X : Profile.Position) P << QPointF(X.T, X.Value * K);
  Velocity->replace(V);
  Position->replace(P);
  const double Step = Profile.TimeStep;
  FTime->setTickType(QValueAxis::TicksDynamic);
  FTime->setTickAnchor(0);
  FTime->setTickInterval(Step);
  FTime->setRange(0, Profile.TimeEnd);
  // As many decimals as the step needs: 0.05 is labelled with two, 0.5 with one and 2 with none.
  FTime->setLabelFormat(Step < 1 ? (Step < 0.1 ? "%.2f" : "%.1f") : "%.0f");
  Chart->chart()->setTitle(Title(Mode, Motion->currentIndex() + 1));
  // Both ranges are symmetric, which puts zero of the left and the right axis at the same height,
  // so one grid line serves both.
  FSpeed->setRange(-Profile.Speed * K, Profile.Speed * K);
  FPlace->setRange(-Profile.Place * K, Profile.Place * K);
  // Round steps on the value axes; time keeps its span, which nice numbers could nearly double.
  for (QValueAxis* Axis : {FSpeed, FPlace}) Axis->applyNiceNumbers();
  // The lines above have set title, ranges and time axis for the program's picture; with samples
  // present the recording must put its own back.
  if (!FRecorder->Trace().Samples().empty()) DrawTrace();
}

// The factor from pulses to the unit shown. It falls back to 1 when the pulses per mm are not
// known, even if the box is still checked from before.
double TMotionChart_Fm::Scale() const {
  const TDataModule1* DM = DataModule1();
  return InMm->isChecked() && DM != nullptr && DM->PulsesPerMm ? 1.0 / *DM->PulsesPerMm : 1.0;
}

void TMotionChart_Fm::NameAxes() {
  const bool Mm = Scale() != 1.0;
  // Set only when they change: each setting lays the chart out again.
  const auto Name = [](QLineSeries* S, const char* Text) {
    if (S->name() != Text) S->setName(Text);
  };
  Name(Velocity, Mm ? "Скорость, мм/с" : "Скорость, имп/с");
  Name(Position, Mm ? "Положение, мм" : "Положение, имп");
  Name(Measured, Mm ? "Счётчик, мм" : "Счётчик, имп");
  // Whole pulses; millimetres keep what their round steps need.
  const QString Format = Mm ? "%g" : "%.0f";
  for (QValueAxis* Axis : {FSpeed, FPlace}) {
    // The axis title is taken from the series' name, so the names must be set first; legend and
    // axis then agree.
    const QString Title = Axis == FSpeed ? Velocity->name() : Position->name();
    if (Axis->titleText() != Title) Axis->setTitleText(Title);
    if (Axis->labelFormat() != Format) Axis->setLabelFormat(Format);
  }
}

// Gives the four motions as the controller would run them, for finding and comparing them in a
// recording. Index 0 is motion 1.
std::array<motion::TMotionValues, 4> TMotionChart_Fm::Plans() const {
  std::array<motion::TMotionValues, 4> P{};
  // Before the first Draw FValues is empty; the plans are then all zeros instead of being read
  // past its end.
  if (FValues.size() + 1 < motion::ValueCount) return P;
  const TDataModule1* DM = DataModule1();
  for (int N = 1; N <= motion::MotionCount; ++N) {
    // The controller runs what it holds: the picture's values only where
    // that is not known.
    const auto At = [&](TRow R) {
      const std::size_t I = motion::IndexOf(R, N);
      if (DM != nullptr)
        if (const std::optional<double> Held = DM->Known().InController(I)) return *Held;
      const double V = FValues[I];
      // A field that is not a number counts as 0 here, so that no NaN gets into the comparison
      // with the recording.
      return std::isnan(V) ? 0.0 : V;
    };
    P[static_cast<std::size_t>(N - 1)] = {At(TRow::Move), At(TRow::Vel), At(TRow::Acc), At(TRow::Dcc),
                                          At(TRow::Time)};
  }
  return P;
}

// Derives the three buttons and the text from the port, the recorder and the sample count, so it
// can be called at any time. With the port open and nothing recorded the text is empty.
void TMotionChart_Fm::ShowTraceState() {
  const bool Open = DataModule1() != nullptr && DataModule1()->SerialPortDriver1->GetActive();
  const bool Recording = FRecorder->Recording();
  const std::size_t N = FRecorder->Trace().Samples().size();
  Record->setEnabled(!Recording && Open);
  StopRecord->setEnabled(Recording);
  ClearRecord->setEnabled(!Recording && N > 0);
  QString Text;
  if (Recording)
    Text = QString("Идёт запись, отсчётов: %1").arg(N);
  else if (N > 0)
    Text = QString("Записано отсчётов: %1 за %2").arg(N).arg(Seconds(FRecorder->Trace().Samples().back().T));
  else if (!Open)
    Text = "Запись возможна, когда порт открыт";
  // Why a recording ended by itself stays said until the next one.
  if (!Recording && N > 0 && !FStopWhy.isEmpty()) Text = FStopWhy + " " + Text;
  TraceState->setText(Text);
  TraceState->setAccessibleDescription(Text);
}

// Shows the recording, or returns to the program's picture when there are no samples. It runs for
// each sample, so it reuses series and sets axes and texts only where they differ.
void TMotionChart_Fm::DrawTrace() {
  const motion::TTrace& Trace = FRecorder->Trace();
  const std::vector<motion::TSample>& Samples = Trace.Samples();
  const bool Shown = !Samples.empty();
  Velocity->setVisible(!Shown);
  Position->setVisible(!Shown);
  FSpeed->setVisible(!Shown);
  Measured->setVisible(Shown);
  if (LampChart->isVisible() != Shown) {
    LampChart->setVisible(Shown);
    // Room for the lamps below the chart, as far as the frame allows.
    if (Shown) resize(width(), std::max(height(), sizeHint().height()));
  }
  // The plans' series stay from one drawing to the next: adding and removing
  // series lays the whole chart out again.
  std::size_t Used = 0;
  // Removes the plan series beyond the first Used ones: all of them while Used is 0, and after the
  // loop those left from a drawing with more motions.
  const auto Drop = [&] {
    while (FAligned.size() > Used) {
      // Taking a series out of the chart hands its ownership back, so it has to be deleted here.
      Chart->chart()->removeSeries(FAligned.back());
      delete FAligned.back();
      FAligned.pop_back();
    }
  };
  if (FRecorder->Recording()) ShowTraceState();
  if (!Shown) {
    Drop();
    TraceMotions->clear();
    // The program's picture again, axes and all.
    FShowing = false;
    // With FShowing false this Refresh draws even though the values have not changed; otherwise
    // the recording's axes and title would remain. A hidden window is left to showEvent.
    if (isVisible()) Refresh();
    return;
  }
  // Positions and Planned run parallel to Samples: one index means the same moment in all three.
  const std::vector<std::int64_t>& Positions = Trace.Positions();
  const auto Plans = this->Plans();
  const std::vector<motion::TMeasuredMotion> Found = motion::FindMotions(Trace, Plans);
  const std::vector<std::optional<double>> Planned = motion::PlannedPositions(Trace, Found, Plans);

  // A point per pixel or so draws as the eye sees it; the file keeps them all.
  const double K = Scale();
  NameAxes();
  // Integer division keeps between 1500 and about 3000 points of a long recording: 2999 samples
  // are all drawn, 4500 are drawn with a stride of 3.
  const std::size_t Stride = std::max<std::size_t>(1, Samples.size() / 1500);
  QList<QPointF> M;
  double Lo = static_cast<double>(Positions.front()) * K, Hi = Lo;
  for (std::size_t I = 0; I < Samples.size(); I += Stride)
    M << QPointF(Samples[I].T, static_cast<double>(Positions[I]) * K);
  // Adds the last sample when the stride steps over it, so the line reaches the present: of 4500
  // samples with stride 3 the loop ends at index 4497, and 4499 is added.
  if ((Samples.size() - 1) % Stride != 0)
    M << QPointF(Samples.back().T, static_cast<double>(Positions.back()) * K);
  // The limits come from all positions, not just the drawn ones, so that the axis also covers a
  // peak lying between two drawn points.
  for (std::int64_t P : Positions) {
    Lo = std::min(Lo, static_cast<double>(P) * K);
    Hi = std::max(Hi, static_cast<double>(P) * K);
  }
  Measured->replace(M);
  QStringList Lines;
  for (const motion::TMeasuredMotion& F : Found) {
    if (Used == FAligned.size()) {
      auto* New = new QLineSeries(Chart->chart());
      QPen Pen = New->pen();
      Pen.setStyle(Qt::DashLine);
      New->setPen(Pen);
      // The series must be in the chart before its axes are attached; attaching to a series
      // outside it fails.
      Chart->chart()->addSeries(New);
      New->attachAxis(FTime);
      New->attachAxis(FPlace);
      FAligned.push_back(New);
    }
    QLineSeries* S = FAligned[Used++];
    if (const QString Name = QString("План движения %1").arg(F.Motion); S->name() != Name) S->setName(Name);
    QList<QPointF> Points;
    // The plan is drawn from one sample before the motion to one after it. A motion starting at
    // index 0 has no earlier sample, and subtracting 1 would wrap the unsigned index.
    for (std::size_t I = F.First > 0 ? F.First - 1 : 0; I < Samples.size() && I <= F.Last + 1; ++I)
      if (Planned[I]) {
        Points << QPointF(Samples[I].T, *Planned[I] * K);
        Lo = std::min(Lo, *Planned[I] * K);
        Hi = std::max(Hi, *Planned[I] * K);
      }
    S->replace(Points);
    Lines << QString("Движение %1: %2, %3 имп (план %4, %5 имп; разница %6, %7 имп)")
                 .arg(F.Motion)
                 .arg(Seconds(F.Time()))
                 .arg(F.Travel())
                 .arg(Seconds(F.PlannedTime))
                 .arg(Number(F.PlannedTravel))
                 .arg(Seconds(F.Time() - F.PlannedTime))
                 .arg(Number(static_cast<double>(F.Travel()) - F.PlannedTravel));
    // The line gives pulses in either case; millimetres are added whenever the factor is known,
    // whether or not the axes show them.
    if (const TDataModule1* DM = DataModule1(); DM != nullptr && DM->PulsesPerMm)
      Lines.back() += QString(", %1 мм").arg(QString::fromStdString(units::FormatMm(
          units::ToMm(static_cast<double>(F.Travel()), *DM->PulsesPerMm), units::LocaleSeparator())));
  }
  Drop();
  if (Found.empty()) Lines << "Движений в записи нет: счётчик не менялся";
  if (const QString Text = Lines.join("\n"); TraceMotions->text() != Text) TraceMotions->setText(Text);

  // A recording with a single sample at time 0 would otherwise give the axes an empty range.
  const double End = std::max(Samples.back().T, 0.1);
  const double Step = motion::RoundStep(End, 10);
  // Only what changed: each change lays the chart out again.
  for (QValueAxis* Axis : {FTime, FLampTime}) {
    const QString Format = Step < 1 ? (Step < 0.1 ? "%.2f" : "%.1f") : "%.0f";
    if (Axis->tickType() != QValueAxis::TicksDynamic) Axis->setTickType(QValueAxis::TicksDynamic);
    if (Axis->tickAnchor() != 0) Axis->setTickAnchor(0);
    if (Axis->tickInterval() != Step) Axis->setTickInterval(Step);
    if (Axis->labelFormat() != Format) Axis->setLabelFormat(Format);
    // Both charts get the same range and step, so that a lamp's change can be read against the
    // counter at the same time.
    Axis->setRange(0, End);
  }
  // Five percent of the span, but at least one pulse in the unit shown: 0 to 1000 pulses gives 50
  // on either side, and a counter that stood still still gets a range that is not empty.
  const double Margin = std::max(K, (Hi - Lo) * 0.05);
  // The axis is left alone while the line fits and the axis is not over four times too large. For
  // 0 to 1000 pulses that means up to a span of 4400, so the scale does not jump with each sample.
  if (Lo - Margin < FPlace->min() || Hi + Margin > FPlace->max() ||
      FPlace->max() - FPlace->min() > 4 * (Hi - Lo + 2 * Margin)) {
    FPlace->setRange(Lo - Margin, Hi + Margin);
    FPlace->applyNiceNumbers();
  }
  if (Chart->chart()->title() != "Запись") Chart->chart()->setTitle("Запись");

  // Lamps: a point at each change, so that the lines step.
  for (int K = 0; K < 5; ++K) {
    // Indexes 0 to 3 are the inputs and 4 is the output, in the order of LampNames. K is the lamp
    // here and hides the scale factor of the same name.
    const auto On = [K](const motion::TSample& S) {
      return K < 4 ? S.Inputs[static_cast<std::size_t>(K)] : S.Output;
    };
    // Each band is one unit high with a gap of 0.15 at both edges: "Вход 1" is off at 4.15 and on
    // at 4.85, "Выход" off at 0.15 and on at 0.85.
    const double Base = 4 - K + 0.15;
    QList<QPointF> P;
    bool Was = On(Samples.front());
    P << QPointF(Samples.front().T, Base + (Was ? 0.7 : 0));
    for (const motion::TSample& S : Samples)
      if (On(S) != Was) {
        // Two points with the same time, first the old level and then the new one, make the edge
        // vertical instead of a slope from the previous point.
        P << QPointF(S.T, Base + (Was ? 0.7 : 0));
        Was = On(S);
        P << QPointF(S.T, Base + (Was ? 0.7 : 0));
      }
    P << QPointF(Samples.back().T, Base + (Was ? 0.7 : 0));
    // The last point moves on with the time; the rest only at a change.
    if (P.size() == Lamp[K]->count() && P.size() >= 2 &&
        std::equal(P.begin(), P.end() - 1, Lamp[K]->points().begin()))
      Lamp[K]->replace(Lamp[K]->count() - 1, P.back());
    else
      Lamp[K]->replace(P);
  }
}

// The suffix decides the format: csv writes the samples, pdf a page, and any other suffix PNG
// data. Failures are thrown, for the guard around the Save button's handler.
void TMotionChart_Fm::SaveTo(const QString& Path) {
  if (QFileInfo(Path).suffix().compare("csv", Qt::CaseInsensitive) == 0) {
    const motion::TTrace& Trace = FRecorder->Trace();
    if (Trace.Samples().empty()) throw Exception("Записи нет: сначала нажмите «Запись»");
    const auto Plans = this->Plans();
    const std::string Text =
        motion::TraceCsv(Trace, motion::PlannedPositions(Trace, motion::FindMotions(Trace, Plans), Plans));
    // Whole or not at all: a file cut short would read as a shorter recording.
    QSaveFile File(Path);
    // The data goes to a temporary file that replaces the target only on commit. If a step fails,
    // an earlier file of that name stays as it was.
    if (!File.open(QIODevice::WriteOnly) ||
        File.write(Text.data(), static_cast<qint64>(Text.size())) != static_cast<qint64>(Text.size()) ||
        !File.commit())
      throw Exception("Не удалось записать файл «" + Path.toStdString() + "»");
    return;
  }
  const bool Pdf = QFileInfo(Path).suffix().compare("pdf", Qt::CaseInsensitive) == 0;
  bool Written = false;
  if (Pdf) {
    QPdfWriter Writer(Path);
    Writer.setPageOrientation(QPageLayout::Landscape);
    // The chart's pixels as points of the page, so that it fills about half of it.
    Writer.setResolution(96);
    QPainter Painter;
    if (Painter.begin(&Writer)) {
      Chart->render(&Painter);
      // The PDF is completed when the painter ends, so its answer counts as the result; if begin
      // fails, Written stays false.
      Written = Painter.end();
    }
  } else {
    // Only the upper chart is put into the image, here and in the PDF; the lamps are left out,
    // though the CSV is made from the whole trace.
    Written = Chart->grab().save(Path, "PNG");
  }
  if (!Written) throw Exception("Не удалось записать файл «" + Path.toStdString() + "»");
}

void TMotionChart_Fm::SaveExecute() {
  QString Filter;
  const QString Path =
      QFileDialog::getSaveFileName(this, "Сохранить график", "motion.png",
                                   "PNG (*.png);;PDF (*.pdf);;CSV — записанные отсчёты (*.csv)", &Filter);
  // An empty path means that the dialog was cancelled, which is not an error.
  if (Path.isEmpty()) return;
  // A name without a suffix takes the chosen type's.
  QString File = Path;
  // "motion" with the PDF type chosen becomes "motion.pdf". A typed suffix is kept and outweighs
  // the chosen type, since SaveTo looks at the name alone.
  if (QFileInfo(Path).suffix().isEmpty())
    File += Filter.startsWith("PDF") ? ".pdf" : Filter.startsWith("CSV") ? ".csv" : ".png";
  SaveTo(File);
}
