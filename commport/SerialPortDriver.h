#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "commport/CommPortDriver.h"
#include "commport/SerialLine.h"

// A fixed underlying type: a stored ordinal outside the list is a value the
// port must cope with, not undefined behaviour.
enum TSerialBaudRate : int {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br19200,
  br38400,
  br57600,
  br115200
};
enum TSerialStopBits : int { sb1, sb2 };
enum TSerialParity : int { spNone, spOdd, spEven };
enum TSerialDataBits : int { db5, db6, db7, db8 };

// The five device timeouts, in milliseconds.
struct TSerialTimeouts {
  std::int32_t ReadIntervalTimeout = 0;
  std::int32_t ReadTotalTimeoutMultiplier = 0;
  std::int32_t ReadTotalTimeoutConstant = 0;
  std::int32_t WriteTotalTimeoutMultiplier = 0;
  std::int32_t WriteTotalTimeoutConstant = 0;
};

// A serial line on a terminal device (raw mode, no flow control), held
// exclusively while open. The transfers run on a commport::ILine, so that a
// line reached another way (TNetworkPortDriver) keeps their rules.
class TSerialPortDriver : public TCommPortDriver {
 public:
  explicit TSerialPortDriver(TComponent* AOwner);
  ~TSerialPortDriver() override;

  // The device a serial port name opens: a bare name is looked up under /dev.
  static std::string DevicePath(const std::string& Name);

  const std::string& GetCOMPort() const { return PPortName; }
  void SetCOMPort(const std::string& Value);
  std::int32_t GetTimeout() const { return PTimeout; }
  void SetTimeout(std::int32_t Value);
  std::int32_t GetWriteReadDelay() const { return PRWTimeout; }
  void SetWriteReadDelay(std::int32_t Value);
  TSerialBaudRate GetBaudRate() const { return PBaundRate; }
  void SetBaudRate(TSerialBaudRate Value);
  TSerialDataBits GetDataBits() const { return PDataBits; }
  void SetDataBits(TSerialDataBits Value);
  TSerialParity GetParidade() const { return PParity; }
  void SetParidade(TSerialParity Value);
  TSerialStopBits GetStopBits() const { return PStopBits; }
  void SetStopBits(TSerialStopBits Value);
  bool GetBackupPortSettings() const { return PBackupPortSettings; }
  void SetBackupPortSettings(bool Value) { PBackupPortSettings = Value; }
  bool GetAcceptAnyPortName() const { return PAcceptAnyPortName; }
  void SetAcceptAnyPortName(bool Value) { PAcceptAnyPortName = Value; }

  bool SettingsAreValid() override;
  // The line settings as text, e.g. "baud=19200 parity=N stop=1 data=8".
  std::string BuildModeString() const;
  // The device timeouts that Timeout gives.
  TSerialTimeouts GetDeviceTimeouts() const;
  // The quiet time that ends a frame: 3.5 characters at the line's speed,
  // in whole milliseconds, at least 2.
  std::int32_t GetInterFrameGap() const;
  // How long a read of one byte waits before it times out, every retry
  // included, in milliseconds: the time within which an answer begins.
  std::int32_t GetAnswerWait() const;
  // One character on the line at its speed, rounded up.
  std::chrono::microseconds CharacterTime() const;

 protected:
  void ReadPacket(TIOPacket& Packet) override;
  void WritePacket(TIOPacket& Packet) override;
  void PauseBetweenWriteRead() override;
  void OpenPort(bool& Ok) override;
  void ClosePort(bool& Ok) override;
  void PurgeBuffers() override;
  std::int32_t DiscardInputUntilQuiet() override;
  std::int32_t DiscardInputUntilNoAnswer(std::chrono::steady_clock::time_point QuietSince) override;
  virtual bool PortNameValid(const std::string& Name) const;
  // Why SetCOMPort refuses Name.
  virtual std::string PortNameRefusal(const std::string& Name) const;
  // The line the transfers run on.
  virtual commport::ILine& Line() { return FLine; }
  // Opens the line for the port's name and settings; false with errno (and
  // LastOSError) saying why.
  virtual bool OpenLine();
  // Closes the open line, letting queued output go out until DrainBy.
  virtual void CloseLine(commport::TLineClock::time_point DrainBy);
  // The line settings of the four enumerations.
  commport::TLineSettings LineSettings() const;

 private:
  // Stores Value when the line settings stay valid with it, else raises
  // "Invalid mode!" and keeps the old value.
  template <class T>
  void ValidatedChange(T& Field, T Value);
  // One device read of up to Count bytes within the device timeouts;
  // Frame (at least Count): the bytes of the frame still to come from this
  // read on, Count when unknown. Continues when it reads the rest of a frame
  // whose first bytes are in.
  std::size_t DeviceRead(std::uint8_t* Buffer, std::size_t Count, std::size_t Frame, bool Continues);
  // Whether what a wait waited for came; false when it did not (time out,
  // signal). A hang-up or a failure raises.
  bool Arrived(commport::TLineWait Wait);
  // Reads what is in into Buffer from Got on, up to Count; false when
  // nothing was. End of file or a failure raises.
  bool TakeWhatIsIn(std::uint8_t* Buffer, std::size_t Count, std::size_t& Got);
  // Raises for the failed device call that errno names; a hang-up also
  // marks the device lost.
  [[noreturn]] void DeviceFailed(bool HungUp);
  // Discards input until none has come for Gap, counted from QuietSince (at
  // the latest from now), for at most Bound.
  std::int32_t DiscardInput(std::chrono::milliseconds Gap, std::chrono::milliseconds Bound,
                            std::chrono::steady_clock::time_point QuietSince);

  std::string PPortName;
  std::int32_t PTimeout = 100;
  TSerialBaudRate PBaundRate = br19200;
  TSerialStopBits PStopBits = sb1;
  TSerialParity PParity = spNone;
  TSerialDataBits PDataBits = db8;
  bool PAcceptAnyPortName = false;
  TSerialTimeouts ComTimeouts;
  commport::TSerialLine FLine;
  // When the last byte a device read took came in (under the command lock).
  std::chrono::steady_clock::time_point FLastByteAt{};
  bool PBackupPortSettings = false;
  std::int32_t PRWTimeout = 20;
};
