#include "app/windows/MotionChart_Fm.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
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
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/device/DataModule1.h"
#include "app/model/MotionModel.h"
#include "app/model/Profile.h"
#include "app/shell/ErrorGuard.h"
#include "app/widgets/NumberEdit.h"
#include "app/widgets/RadioGroup.h"
#include "app/windows/Program_Fr.h"
#include "platform/Exception.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

namespace {

using motion::TRow;

constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();

QString Seconds(double S) { return QString::fromStdString(tags::FormatFloat("0.00", S)) + " с"; }

// The axes' numbers as the program's number text writes them: its decimal
// separator, and no group separator (a Russian reader takes "2,000" for 2).
QLocale AxisLocale() {
  QLocale L =
      tags::FormatFloat("0.0", 0.5) == "0,5" ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c();
  L.setNumberOptions(QLocale::OmitGroupSeparator);
  return L;
}
QString Number(double V) { return QString::fromStdString(tags::FormatGeneral(V)); }

// What the picture shows, as its title: the saved image says it too.
QString Title(int Mode, int Motion) {
  if (Mode < 0) return "Режим работы не известен";
  QString Text = QString("Режим: ") + motion::Mode().Choices.at(static_cast<std::size_t>(Mode));
  if (Mode == 0 || Mode == 1) Text += QString(", движение %1").arg(Motion);
  if (Mode == 3) Text += ", два круга";
  return Text;
}

bool Same(const std::vector<double>& A, const std::vector<double>& B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(),
                    [](double X, double Y) { return X == Y || (std::isnan(X) && std::isnan(Y)); });
}

}  // namespace

TMotionChart_Fm::TMotionChart_Fm(QWidget* Parent) : QMdiSubWindow(Parent) {
  setObjectName("MotionChart_Fm");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("График движения");

  auto* Body = new QWidget(this);
  auto* Layout = new QVBoxLayout(Body);
  auto* Top = new QHBoxLayout;
  auto* MotionLabel = new QLabel("Движение:", Body);
  Motion = new QComboBox(Body);
  Motion->setObjectName("Motion");
  for (int N = 1; N <= motion::MotionCount; ++N) Motion->addItem(QString::number(N));
  MotionLabel->setBuddy(Motion);
  Save = new QPushButton("Сохранить…", Body);
  Save->setObjectName("Save");
  Top->addWidget(MotionLabel);
  Top->addWidget(Motion);
  Top->addStretch(1);
  Top->addWidget(Save);
  Layout->addLayout(Top);

  auto* C = new QChart;
  Velocity = new QLineSeries(C);
  Velocity->setName("Скорость, имп/с");
  Position = new QLineSeries(C);
  Position->setName("Положение, имп");
  C->addSeries(Velocity);
  C->addSeries(Position);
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
  Chart = new QChartView(C, Body);
  Chart->setObjectName("Chart");
  Chart->setRenderHint(QPainter::Antialiasing);
  Chart->setMinimumSize(760, 360);
  Chart->setFocusPolicy(Qt::NoFocus);
  Layout->addWidget(Chart, 1);
  for (int I = 0; I < motion::MotionCount; ++I) {
    Row[I] = new QLabel(Body);
    Row[I]->setObjectName(QString("Row%1").arg(I + 1));
    Row[I]->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Layout->addWidget(Row[I]);
  }
  setWidget(Body);
  move(0, 0);

  connect(Motion, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(Save, &QPushButton::clicked, this, [this] { app::Guarded(this, [this] { SaveExecute(); }); });
  Listen();
}

TMotionChart_Fm::~TMotionChart_Fm() {
  for (TTag* T : FListening) T->RemoveCallBacks(this);
}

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

void TMotionChart_Fm::showEvent(QShowEvent* Event) {
  QMdiSubWindow::showEvent(Event);
  // Now in the frame's area, where an open editor is found; an editor
  // opened later becomes the active window.
  if (QMdiArea* Area = mdiArea())
    connect(Area, &QMdiArea::subWindowActivated, this, &TMotionChart_Fm::Refresh, Qt::UniqueConnection);
  Refresh();
}

TProgram_Fr* TMotionChart_Fm::Editor() const {
  QMdiArea* Area = mdiArea();
  if (Area == nullptr) return nullptr;
  for (QMdiSubWindow* W : Area->subWindowList())
    if (auto* E = qobject_cast<TProgram_Fr*>(W)) return E;
  return nullptr;
}

void TMotionChart_Fm::Follow(TProgram_Fr* E) {
  if (E == nullptr || E == FFollowed) return;
  FFollowed = E;
  // Once it is gone the tags count again; looked at from the event loop,
  // when the editor has left the area.
  connect(
      E, &QObject::destroyed, this, [this] { Refresh(); }, Qt::QueuedConnection);
  for (const motion::TValue& V : motion::Values())
    if (!V.IsMode) connect(E->Field(V.Row, V.Motion), &QLineEdit::textChanged, this, [this] { Refresh(); });
  for (int I = 0; I < E->RadioGroup1->Count(); ++I)
    connect(E->RadioGroup1->Button(I), &QRadioButton::toggled, this, [this] { Refresh(); });
}

void TMotionChart_Fm::Refresh() {
  TDataModule1* DM = DataModule1();
  if (DM == nullptr) return;
  TProgram_Fr* E = Editor();
  Follow(E);
  const std::vector<TPLCTagNumber*>& Tags = DM->ProgramTags();
  std::vector<double> Values;
  for (std::size_t I = 0; I + 1 < motion::ValueCount; ++I) {
    double V = Tags[I]->GetValue();
    if (E != nullptr) {
      const motion::TValue& Value = motion::Values()[I];
      try {
        V = tags::StrToFloat(E->Field(Value.Row, Value.Motion)->text().toStdString());
      } catch (const Exception&) {
        V = NotANumber;
      }
    }
    Values.push_back(V);
  }
  const double Tag = Tags[motion::ModeIndex]->GetValue();
  const int Mode = E != nullptr      ? E->RadioGroup1->ItemIndex()
                   : std::isnan(Tag) ? -1
                                     : static_cast<int>(std::clamp(std::trunc(Tag), -1.0, 3.0));
  const bool Selects = Mode == 0 || Mode == 1;
  Motion->setEnabled(Selects);
  // While the port is open the inputs choose, as on the controller; their
  // values come from whoever scans them (the editor, the input monitor).
  if (Selects && DM->SerialPortDriver1->GetActive()) {
    const int K = (DM->Input_3->GetValue() != 0 ? 1 : 0) + (DM->Input_4->GetValue() != 0 ? 2 : 0);
    if (Motion->currentIndex() != K) {
      const QSignalBlocker Quiet(Motion);
      Motion->setCurrentIndex(K);
    }
  }
  std::vector<double> Shown = Values;
  Shown.push_back(Mode);
  Shown.push_back(Motion->currentIndex());
  if (FShowing && Same(Shown, FShown)) return;
  FShown = Shown;
  FShowing = true;
  Draw(Values, Mode);
}

void TMotionChart_Fm::Draw(const std::vector<double>& Values, int Mode) {
  TDataModule1* DM = DataModule1();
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

  QList<QPointF> V, P;
  for (const motion::TPoint& X : Profile.Velocity) V << QPointF(X.T, X.Value);
  for (const motion::TPoint& X : Profile.Position) P << QPointF(X.T, X.Value);
  Velocity->replace(V);
  Position->replace(P);
  const double Step = Profile.TimeStep;
  FTime->setTickType(QValueAxis::TicksDynamic);
  FTime->setTickAnchor(0);
  FTime->setTickInterval(Step);
  FTime->setRange(0, Profile.TimeEnd);
  FTime->setLabelFormat(Step < 1 ? (Step < 0.1 ? "%.2f" : "%.1f") : "%.0f");
  Chart->chart()->setTitle(Title(Mode, Motion->currentIndex() + 1));
  FSpeed->setRange(-Profile.Speed, Profile.Speed);
  FPlace->setRange(-Profile.Place, Profile.Place);
  // Round steps on the value axes; time keeps its span, which nice numbers could nearly double.
  for (QValueAxis* Axis : {FSpeed, FPlace}) Axis->applyNiceNumbers();
}

void TMotionChart_Fm::SaveTo(const QString& Path) {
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
      Written = Painter.end();
    }
  } else {
    Written = Chart->grab().save(Path, "PNG");
  }
  if (!Written) throw Exception("Не удалось записать файл «" + Path.toStdString() + "»");
}

void TMotionChart_Fm::SaveExecute() {
  QString Filter;
  const QString Path = QFileDialog::getSaveFileName(this, "Сохранить график", "motion.png",
                                                    "PNG (*.png);;PDF (*.pdf)", &Filter);
  if (Path.isEmpty()) return;
  // A name without a suffix takes the chosen type's.
  QString File = Path;
  if (QFileInfo(Path).suffix().isEmpty()) File += Filter.startsWith("PDF") ? ".pdf" : ".png";
  SaveTo(File);
}
