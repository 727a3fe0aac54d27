#include "app/DeviceCommand.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "protocol/ProtocolDriver.h"
#include "tags/PLCTag.h"
#include "threads/ThreadUtils.h"

namespace {

TDeviceCommand* Outermost = nullptr;

// What the driver handed to the tag's callback, kept until this thread
// passes it on: the tag's values and counters change on this thread only.
class TOutcome {
 public:
  void Take(const TArrayOfDouble& Values, TDateTime Stamp, TTagCommand Command, TProtocolIOResult Result,
            std::int32_t Offset) {
    FValues = Values;
    FStamp = Stamp;
    FCommand = Command;
    FResult = Result;
    FOffset = Offset;
    FTaken = true;
  }
  // A refusal is an answer too: the controller is there.
  bool Answered() const {
    switch (FTaken ? FResult : ioNone) {
      case ioOk:
      case ioPartialOk:
      case ioIllegalFunction:
      case ioIllegalRegAddress:
      case ioIllegalValue:
      case ioPLCError:
        return true;
      default:
        return false;
    }
  }
  void HandTo(TPLCTag& Tag) const {
    if (FTaken) Tag.HandleCommandResult(FValues, FStamp, FCommand, FResult, FOffset);
  }

 private:
  TArrayOfDouble FValues;
  TDateTime FStamp = 0;
  TTagCommand FCommand = tcRead;
  TProtocolIOResult FResult = ioNone;
  std::int32_t FOffset = 0;
  bool FTaken = false;
};

// Runs Exchange on a worker while this thread handles its events; an
// exception from it is raised here.
void OffThisThread(const std::function<void()>& Exchange) {
  std::atomic<bool> Done{false};
  std::exception_ptr Error;
  QObject Waker;
  std::thread Worker([&] {
    try {
      Exchange();
    } catch (...) {
      Error = std::current_exception();
    }
    Done = true;
    QMetaObject::invokeMethod(
        &Waker, [] {}, Qt::QueuedConnection);
  });
  // Not a nested exec(): objects deleted later stay until the command is over.
  while (!Done.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Worker.join();
  if (Error) std::rethrow_exception(Error);
}

}  // namespace

TDeviceCommand::TDeviceCommand() {
  if (Outermost != nullptr) return;
  Outermost = this;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QCoreApplication::instance()->installEventFilter(this);
}

TDeviceCommand::~TDeviceCommand() {
  if (Outermost != this) return;
  QCoreApplication::instance()->removeEventFilter(this);
  Outermost = nullptr;
  QApplication::restoreOverrideCursor();
  // A window closed meanwhile closes now, from the event loop.
  for (const QPointer<QWidget>& W : FClosed)
    if (!W.isNull()) QMetaObject::invokeMethod(W, &QWidget::close, Qt::QueuedConnection);
}

bool TDeviceCommand::Running() { return Outermost != nullptr; }

namespace {

TDateTime Answered = 0;

// The tag's request record, sent by Send off this thread; the outcome goes
// to the tag here.
void Exchange(TPLCTag& Tag, const std::function<void(TTagRec&)>& Send) {
  TTagRec Rec;
  Tag.FillTagRec(Rec, 0, 0);
  TOutcome Outcome;
  Rec.CallBack = TTagCommandCallBack(&Outcome, &TOutcome::Take);
  OffThisThread([&] { Send(Rec); });
  if (Outcome.Answered()) Answered = CurrentDateTime();
  Outcome.HandTo(Tag);
}

}  // namespace

void TDeviceCommand::Read(TPLCTag& Tag) {
  TProtocolDriver* Driver = Tag.GetProtocolDriver();
  if (Driver == nullptr) return;
  Exchange(Tag, [Driver](TTagRec& Rec) { Driver->Read(Rec); });
}

void TDeviceCommand::Write(TPLCTag& Tag, double Value) {
  const TArrayOfDouble Words = Tag.EncodeTagValues({Value}, 0);
  TProtocolDriver* Driver = Tag.GetProtocolDriver();
  if (Driver == nullptr) {
    Tag.HandleCommandResult(Words, CurrentDateTime(), tcWrite, ioNullDriver, 0);
    return;
  }
  Exchange(Tag, [Driver, &Words](TTagRec& Rec) { Driver->Write(Rec, Words); });
}

TDateTime TDeviceCommand::LastAnswer() { return Answered; }

bool TDeviceCommand::eventFilter(QObject* Watched, QEvent* Event) {
  // A window that closed now would be destroyed under the command that
  // works with it (the editor under its own "Задать"): it closes after.
  if (Event->type() == QEvent::Close && Watched->isWidgetType()) {
    auto* W = static_cast<QWidget*>(Watched);
    // Popups and dialogs close as they always do.
    if ((W->isWindow() && W->windowType() == Qt::Window) || qobject_cast<QMdiSubWindow*>(W) != nullptr) {
      if (std::find(FClosed.begin(), FClosed.end(), W) == FClosed.end()) FClosed.emplace_back(W);
      Event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(Watched, Event);
}
