#pragma once

#include <QObject>
#include <functional>
#include <string>

class TObject;
class TDevicePortDriver;

// Keeps the port after its adapter was pulled: once the lost-device path has
// closed the port, it watches for the same device (its by-id name where it
// has one, else its path) and opens the port again when it is back; a
// device server's line is connected to again until it answers. It
// listens to the port from before its first opening (Attach), however soon
// the adapter goes; the main window's status tick only looks for its
// return. Choosing a port ends the watch.
class TReconnect : public QObject {
  Q_OBJECT

 public:
  explicit TReconnect(QObject* Parent = nullptr);
  ~TReconnect() override;

  // One look: while waiting, opens the port when its device is back.
  void Tick();
  // Ends the watch.
  void Stop() { FWaiting = false; }
  // Listens to the device module's port, once it exists; called before the
  // port is opened. A port open already counts as opened now.
  void Attach();
  // Runs whenever the port has opened, on the UI thread.
  std::function<void()> OnOpened;
  bool Waiting() const { return FWaiting; }

 private:
  // The device module's port, while it is the one we listen to.
  TDevicePortDriver* Port() const;
  void PortOpened(TObject* Sender);
  void PortDisconnected(TObject* Sender);

  TDevicePortDriver* FPort = nullptr;
  std::string FName;    // the port name as it was when the device went
  std::string FStable;  // its by-id name, when it has one
  bool FWaiting = false;
};
