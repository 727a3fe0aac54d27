#include "app/ReadBack.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <functional>

#include "app/Busy.h"
#include "app/DataModule1.h"
#include "app/IOFailure.h"
#include "app/Main_Fm.h"
#include "app/Program_Fr.h"
#include "platform/Exception.h"
#include "tags/PLCTagNumber.h"

namespace app {

namespace {

constexpr int Reads = static_cast<int>(motion::ValueCount);
// Reads that fail at once (a closed port) end before anything would be seen.
constexpr qint64 ShowAfterMs = 200;

// "n / 21" over a bar; it holds the program until the reads are done.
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
    auto* Layout = new QVBoxLayout(&FDialog);
    Layout->addWidget(FLabel);
    Layout->addWidget(FBar);
    FDialog.setFixedSize(240, 80);
    Step(0);
    FClock.start();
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
    if (!FDialog.isVisible() && FClock.isValid() && FClock.elapsed() >= ShowAfterMs) FDialog.show();
  }

 private:
  QDialog FDialog;
  QLabel* FLabel = nullptr;
  QProgressBar* FBar = nullptr;
  QElapsedTimer FClock;
};

struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

struct TReadBackResult {
  int Failed = 0;
  TProtocolIOResult FirstFailure = ioOk;
};

// Reads each of the program's values, whatever became of the ones before;
// AfterEach gets the count done so far.
TReadBackResult ReadBackInto(const TDataModule1& Module, const std::function<void(int Done)>& AfterEach) {
  TReadBackResult Result;
  int Done = 0;
  for (TPLCTagNumber* T : Module.ProgramTags()) {
    // A failed read leaves its tag as it was; the next one is tried all the same.
    T->Read();
    if (T->GetLastSyncReadStatus() != ioOk && Result.Failed++ == 0)
      Result.FirstFailure = T->GetLastSyncReadStatus();
    if (AfterEach) AfterEach(++Done);
  }
  return Result;
}

}  // namespace

void ReadData(TMain_Fm& Frame) {
  TBusy Busy;
  TReadBackResult Result;
  {
    TProgress Progress(&Frame);
    TWaitCursor Cursor;
    Result = ReadBackInto(*DataModule1(), [&](int Done) {
      Progress.Step(Done);
      TBusy::Pump();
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
  if (Result.Failed > 0)
    throw Exception(std::to_string(Result.Failed) + " of " + std::to_string(Reads) +
                    " values were not read: " + IOFailureReason(Result.FirstFailure) +
                    ". Those values are as they were before");
}

}  // namespace app
