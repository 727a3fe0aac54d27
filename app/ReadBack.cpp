#include "app/ReadBack.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "app/DataModule1.h"
#include "app/DeviceCommand.h"
#include "app/IOFailure.h"
#include "app/Main_Fm.h"
#include "app/Program_Fr.h"
#include "platform/Exception.h"
#include "tags/PLCTagNumber.h"

namespace app {

namespace {

constexpr int Reads = static_cast<int>(motion::ValueCount);
// Reads that fail at once (a closed port) end before anything would be seen.
constexpr int ShowAfterMs = 200;

// "n / 21" over a bar, and "Отмена"; it holds the other windows until the
// reads are done.
class TProgress {
 public:
  explicit TProgress(QWidget* Parent) : FDialog(Parent) {
    FDialog.setObjectName("ReadDataProgress");
    FDialog.setWindowTitle("Прочитать данные");
    FDialog.setWindowModality(Qt::ApplicationModal);
    FDialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    FLabel = new QLabel(&FDialog);
    FLabel->setObjectName("ReadDataCount");
    FLabel->setAlignment(Qt::AlignCenter);
    FBar = new QProgressBar(&FDialog);
    FBar->setRange(0, Reads);
    FBar->setTextVisible(false);
    auto* Cancel = new QPushButton("Отмена", &FDialog);
    Cancel->setObjectName("ReadDataCancel");
    auto* Layout = new QVBoxLayout(&FDialog);
    Layout->addWidget(FLabel);
    Layout->addWidget(FBar);
    Layout->addWidget(Cancel, 0, Qt::AlignHCenter);
    FDialog.setFixedSize(240, 120);
    // Escape cancels as the button does; the dialog stays until the
    // exchange in flight is over.
    QObject::connect(Cancel, &QPushButton::clicked, &FDialog, [this, Cancel] {
      FCancelled = true;
      Cancel->setEnabled(false);
    });
    QObject::connect(&FDialog, &QDialog::rejected, &FDialog, [Cancel] { Cancel->click(); });
    Step(0);
    FShow.setSingleShot(true);
    QObject::connect(&FShow, &QTimer::timeout, &FDialog, [this] { FDialog.show(); });
    FShow.start(ShowAfterMs);
  }
  ~TProgress() {
    // The frame gets the keyboard back, and with it the program's shortcuts.
    if (!FDialog.isVisible()) return;
    FDialog.hide();
    FDialog.parentWidget()->activateWindow();
  }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Step(int Done) {
    FLabel->setText(QString("%1 / %2").arg(Done).arg(Reads));
    FBar->setValue(Done);
  }
  bool Cancelled() const { return FCancelled; }

 private:
  QDialog FDialog;
  QLabel* FLabel = nullptr;
  QProgressBar* FBar = nullptr;
  QTimer FShow;
  bool FCancelled = false;
};

struct TReadBackResult {
  int Failed = 0;
  // Not attempted: the operator cancelled first.
  int Skipped = 0;
  TProtocolIOResult FirstFailure = ioOk;
};

// Reads each of the program's values, whatever became of the ones before;
// AfterEach gets the count done so far and answers whether to go on.
TReadBackResult ReadBackInto(const TDataModule1& Module, const std::function<bool(int Done)>& AfterEach) {
  TReadBackResult Result;
  const std::vector<TPLCTagNumber*>& Tags = Module.ProgramTags();
  int Done = 0;
  for (TPLCTagNumber* T : Tags) {
    // A failed read leaves its tag as it was; the next one is tried all the same.
    TDeviceCommand::Read(*T);
    if (T->GetLastSyncReadStatus() != ioOk && Result.Failed++ == 0)
      Result.FirstFailure = T->GetLastSyncReadStatus();
    if (AfterEach && !AfterEach(++Done)) {
      Result.Skipped = static_cast<int>(Tags.size()) - Done;
      break;
    }
  }
  return Result;
}

}  // namespace

void ReadData(TMain_Fm& Frame) {
  TDeviceCommand Command;
  TReadBackResult Result;
  {
    TProgress Progress(&Frame);
    Result = ReadBackInto(*DataModule1(), [&](int Done) {
      Progress.Step(Done);
      return !Progress.Cancelled();
    });
  }
  const double Mode = DataModule1()->InfLoop->GetValue();
  for (QMdiSubWindow* W : Frame.Client()->subWindowList(QMdiArea::CreationOrder))
    if (auto* Editor = qobject_cast<TProgram_Fr*>(W)) {
      Editor->FillFromTags();
      Editor->SelectMode(Mode);
    }
  // Stale values must not pass for the controller's: the operator may save
  // them to a file next.
  if (Result.Failed + Result.Skipped > 0) {
    std::string Why = Result.Failed > 0 ? IOFailureReason(Result.FirstFailure) : "";
    if (Result.Skipped > 0)
      Why += Result.Failed > 0 ? "; the rest was cancelled" : "the read-back was cancelled";
    throw Exception(std::to_string(Result.Failed + Result.Skipped) + " of " + std::to_string(Reads) +
                    " values were not read: " + Why + ". Those values are as they were before");
  }
}

}  // namespace app
