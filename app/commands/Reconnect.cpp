#include "app/commands/Reconnect.h"

#include <filesystem>
#include <system_error>

#include "app/device/DataModule1.h"
#include "app/ports/StableName.h"

namespace {

std::string Canonical(const std::string& Path) {
  std::error_code Ec;
  const auto P = std::filesystem::canonical(Path, Ec);
  return Ec ? std::string() : P.string();
}

}  // namespace

TReconnect::TReconnect(QObject* Parent) : QObject(Parent) {}

TReconnect::~TReconnect() {
  if (TDevicePortDriver* P = Port()) {
    P->SetOnCommPortOpened(nullptr);
    P->SetOnCommPortDisconnected(nullptr);
  }
}

TDevicePortDriver* TReconnect::Port() const {
  TDataModule1* DM = DataModule1();
  return DM != nullptr && DM->SerialPortDriver1 == FPort ? FPort : nullptr;
}

void TReconnect::Attach() {
  TDataModule1* DM = DataModule1();
  if (DM == nullptr || DM->SerialPortDriver1 == FPort) return;
  FPort = DM->SerialPortDriver1;
  FWaiting = false;
  FPort->SetOnCommPortOpened(TNotifyEvent(this, &TReconnect::PortOpened));
  FPort->SetOnCommPortDisconnected(TNotifyEvent(this, &TReconnect::PortDisconnected));
  if (FPort->GetActive()) PortOpened(FPort);
}

void TReconnect::PortOpened(TObject*) {
  // Looked up now: once the adapter is gone, its by-id link goes too.
  if (TDevicePortDriver* P = Port())
    FStable = ports::StableNameOf(TSerialPortDriver::DevicePath(P->GetCOMPort()));
  if (OnOpened) OnOpened();
}

void TReconnect::PortDisconnected(TObject*) {
  if (TDevicePortDriver* P = Port()) {
    FName = P->GetCOMPort();
    FWaiting = !FName.empty();
  }
}

void TReconnect::Tick() {
  TDevicePortDriver* P = Port();
  if (!FWaiting || P == nullptr) return;
  // Another port chosen (a parameter file loaded): not ours to wait for.
  if (P->GetCOMPort() != FName) {
    FWaiting = false;
    return;
  }
  if (P->GetActive()) {
    FWaiting = false;
    return;
  }
  // Opening would wait for the close's exchange on the line.
  if (P->Closing() || P->Opening()) return;
  // A device server has no device to look for: try the connect, off this
  // thread, until it goes through.
  if (TDevicePortDriver::IsNetworkName(FName)) {
    P->BeginOpen();
    return;
  }
  std::string Name = FName;
  if (!FStable.empty()) {
    // The adapter may come back under another device path; its by-id name
    // says which.
    const std::string Device = Canonical(FStable);
    if (Device.empty()) return;
    if (Canonical(TSerialPortDriver::DevicePath(FName)) != Device) Name = Device;
  } else if (Canonical(TSerialPortDriver::DevicePath(FName)).empty()) {
    return;
  }
  try {
    if (Name != FName) {
      P->SetCOMPort(Name);
      FName = Name;
    }
    P->SetActive(true);
  } catch (...) {
    // Not a port yet (still being set up): the next tick tries again.
  }
  if (P->GetActive()) FWaiting = false;
}
