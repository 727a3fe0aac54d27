/*
 * Sends the controller its store command through the command queue and passes the outcome on when
 * the command finishes. StoreParameters submits a command with a single write and leaves the rest
 * to the Finished handler, which updates the known values or shows the failure, then calls Done.
 */
#include "app/commands/Store.h"

#include <QPointer>

#include "app/commands/CommandQueue.h"
#include "app/device/DataModule1.h"
#include "app/device/IOFailure.h"
#include "app/shell/ErrorGuard.h"
#include "app/windows/Question.h"
#include "tags/PLCTagNumber.h"

namespace app {

namespace {

bool Confirmed(QWidget* Parent) {
  return Ask(Parent, "StoreQuestion", QMessageBox::Question,
             "Сохранить параметры в памяти контроллера? Контроллер сохранит значения, которые "
             "он держит сейчас, и загрузит их при следующем включении.",
             {"Сохранить", "Отмена"}) == 0;
}

}  // namespace

void StoreParameters(QWidget* Parent, bool Ask, std::function<void(bool Stored)> Done) {
  TCommandQueue* Queue = Commands();
  // The queue is looked at before the operator is asked, so no question appears while another
  // command holds it. Done is not called on these returns.
  if (Queue == nullptr || Queue->Busy() || (Ask && !Confirmed(Parent))) return;
  TDataModule1& DM = *DataModule1();
  auto Command = std::make_unique<TDeviceCommand>(TDeviceCommand::TKind::Operator);
  Command->AddWrite(*DM.SaveEEPROM, 1);
  TDeviceCommand* C = Queue->Submit(std::move(Command));
  if (C == nullptr) return;
  // Becomes null if the window is destroyed before the command finishes, where a plain pointer
  // would dangle.
  QPointer<QWidget> Owner = Parent;
  QObject::connect(C, &TDeviceCommand::Finished, C, [C, Owner, Done = std::move(Done)] {
    const TProtocolIOResult Result = C->Outcome(0).Result;
    const bool Stored = C->Sent(0) && Result == ioOk;
    if (Stored) DataModule1()->Known().SetStored();
    if (!Stored)
      ShowError(Owner,
                QString("Параметры не сохранены в памяти контроллера: ") + IOFailureReasonRussian(Result));
    if (Done) Done(Stored);
  });
}

}  // namespace app
