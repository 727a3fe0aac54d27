#pragma once

// A port without a device: opening always works; by default commands move
// no bytes and succeed. Fixtures override the halves they script.

#include "commport/CommPortDriver.h"

namespace testsupport {

class TNoDevicePort : public TCommPortDriver {
 public:
  explicit TNoDevicePort(TComponent* AOwner = nullptr) : TCommPortDriver(AOwner) {}
  ~TNoDevicePort() override { ShutdownPort(); }

 protected:
  void ReadPacket(TIOPacket& Packet) override { Packet.ReadIOResult = iorOK; }
  void WritePacket(TIOPacket& Packet) override { Packet.WriteIOResult = iorOK; }
  void PauseBetweenWriteRead() override {}
  void OpenPort(bool& Ok) override {
    PActive = true;
    Ok = true;
  }
  void ClosePort(bool& Ok) override {
    PActive = false;
    Ok = true;
  }
  void PurgeBuffers() override {}
};

}  // namespace testsupport
