#include "app/commands/ReadBack.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/commands/CommandQueue.h"
#include "app/commands/ReadBackReport.h"
#include "app/device/DataModule1.h"
#include "app/shell/ErrorGuard.h"
#include "app/windows/Main_Fm.h"
#include "app/windows/Program_Fr.h"
#include "tags/PLCTagNumber.h"

namespace app {

namespace {

constexpr int Reads = static_cast<int>(motion::ValueCount);
// Reads that fail at once (a closed port) end before anything would be seen.
constexpr int ShowAfterMs = 200;

// "n / 21" over a bar, and "Отмена"; it holds the other windows until the
// reads are done. It goes with its command.
QDialog* MakeProgress(QWidget* Parent, TDeviceCommand* Command) {
  auto* Dialog = new QDialog(Parent);
  Dialog->setAttribute(Qt::WA_DeleteOnClose);
  Dialog->setObjectName("ReadDataProgress");
  Dialog->setWindowTitle("Прочитать данные");
  Dialog->setWindowModality(Qt::ApplicationModal);
  Dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* Label = new QLabel(Dialog);
  Label->setObjectName("ReadDataCount");
  Label->setAlignment(Qt::AlignCenter);
  auto* Bar = new QProgressBar(Dialog);
  Bar->setRange(0, Reads);
  Bar->setTextVisible(false);
  Bar->setAccessibleName("Прочитано значений");
  auto* Cancel = new QPushButton("Отмена", Dialog);
  Cancel->setObjectName("ReadDataCancel");
  auto* Layout = new QVBoxLayout(Dialog);
  Layout->addWidget(Label);
  Layout->addWidget(Bar);
  Layout->addWidget(Cancel, 0, Qt::AlignHCenter);
  Dialog->setFixedSize(240, 120);
  const auto Step = [Label, Bar](int Done) {
    Label->setText(QString("%1 / %2").arg(Done).arg(Reads));
    Bar->setValue(Done);
  };
  Step(0);
  QObject::connect(Command, &TDeviceCommand::ExchangeDone, Dialog, [Step](int, int Done) { Step(Done); });
  // Escape cancels as the button does; the dialog stays until the exchange
  // in flight is over.
  QObject::connect(Cancel, &QPushButton::clicked, Dialog, [Command, Cancel] {
    Command->Cancel();
    Cancel->setEnabled(false);
  });
  QObject::connect(Dialog, &QDialog::rejected, Dialog, [Dialog, Cancel] {
    if (Cancel->isEnabled()) Cancel->click();
    Dialog->show();
  });
  QTimer::singleShot(ShowAfterMs, Dialog, [Dialog] { Dialog->show(); });
  return Dialog;
}

}  // namespace

void ReadData(TMain_Fm& Frame) {
  TDataModule1& DM = *DataModule1();
  auto Command = std::make_unique<TDeviceCommand>(TDeviceCommand::TKind::Operator);
  // Every read is tried, whatever became of the one before, until the
  // controller is found silent.
  for (TPLCTagNumber* T : DM.ProgramTags()) Command->AddRead(*T);
  Command->SetSilentLimit(2);
  Command->SetExclusive(true);
  TDeviceCommand* C = Commands()->Submit(std::move(Command));
  if (C == nullptr) return;
  QPointer<QDialog> Progress = MakeProgress(&Frame, C);
  QObject::connect(C, &TDeviceCommand::Finished, &Frame, [&Frame, C, Progress] {
    if (Progress) {
      // The frame gets the keyboard back, and with it the program's shortcuts.
      const bool Shown = Progress->isVisible();
      Progress->disconnect();
      delete Progress;
      if (Shown) Frame.activateWindow();
    }
    std::vector<bool> Read(C->Count());
    std::vector<std::optional<TProtocolIOResult>> Outcomes(C->Count());
    for (std::size_t I = 0; I < C->Count(); ++I) {
      Read[I] = C->Sent(I) && C->Outcome(I).Ok();
      if (C->Sent(I)) Outcomes[I] = C->Outcome(I).Result;
    }
    // Only what the controller confirmed replaces a field.
    for (QMdiSubWindow* W : Frame.Client()->subWindowList(QMdiArea::CreationOrder))
      if (auto* Editor = qobject_cast<TProgram_Fr*>(W)) Editor->FillFromTags(Read);
    // Stale values must not pass for the controller's: the operator may save
    // them to a file next.
    const std::string Report = ReadBackReport(Outcomes, C->StoppedSilent(), C->Cancelled());
    if (!Report.empty()) ShowError(&Frame, QString::fromStdString(Report));
  });
}

}  // namespace app
