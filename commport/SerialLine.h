#pragma once

#include <sys/types.h>
#ifndef _WIN32
#include <termios.h>
#endif

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "commport/Line.h"

namespace commport {

// The rates a line runs at, slowest first.
inline constexpr std::array<std::int32_t, 11> LineRates{110,  300,   600,   1200,  2400,  4800,
                                                        9600, 19200, 38400, 57600, 115200};

enum class TParity { None, Odd, Even };

struct TLineSettings {
  std::int32_t Rate = 9600;  // one of LineRates
  int DataBits = 8;          // 5 to 8
  TParity Parity = TParity::None;
  int StopBits = 1;  // 1 or 2
};

bool LineSettingsValid(const TLineSettings& S);
// Start bit, data bits, parity bit, stop bits.
int BitsPerCharacter(const TLineSettings& S);
// One character on the line at its speed, rounded up.
std::chrono::microseconds CharacterTime(const TLineSettings& S);
// Whole milliseconds to Deadline for poll: 1 while any time is left, 0 once
// it has passed.
int MsLeft(TLineClock::time_point Deadline);

// One serial device, held while open: the descriptor, its line settings in
// raw mode without flow control, exclusive use against other openers. Closed
// on every way out. The build picks its system's source (SerialLine.cpp,
// SerialLineWindows.cpp); only what each keeps of the device differs here.
class TSerialLine : public ILine {
 public:
  TSerialLine() = default;
  ~TSerialLine() override { Close(); }
  TSerialLine(const TSerialLine&) = delete;
  TSerialLine& operator=(const TSerialLine&) = delete;

  // Opens Path at S. False with errno naming the step that failed, EBUSY
  // when another holder has the device. RestoreOnClose puts the device's own
  // settings back when it closes.
  bool Open(const std::string& Path, const TLineSettings& S, bool RestoreOnClose);
  void Close();
  bool IsOpen() const override;
  const TLineSettings& Settings() const { return FSettings; }

  ssize_t Read(std::uint8_t* Buffer, std::size_t Count) override;
  ssize_t Write(const std::uint8_t* Data, std::size_t Count) override;
  TLineWait WaitReadable(TLineClock::time_point Deadline) override;
  TLineWait WaitWritable(TLineClock::time_point Deadline) override;
  void SleepForCharacters(TLineClock::time_point From, std::size_t N,
                          TLineClock::time_point Deadline) const override;
  void DiscardInput() override;
  void DiscardInputAndOutput() override;
  void DrainOutput(TLineClock::time_point Deadline) override;
  // Drops RTS and DTR, the modem's sign that the master has gone.
  void DropModemLines();

 private:
  TLineSettings FSettings;
  std::chrono::microseconds FCharacter{0};
  bool FRestore = false;
#ifdef _WIN32
  // The device's HANDLE, opened for overlapped transfers; its settings as
  // found (a DCB) when they go back on closing.
  void* FHandle = nullptr;
  struct TSaved;
  TSaved* FSaved = nullptr;
  // Waits on the driver's receive event, or, where the driver cannot signal
  // it (Wine on a pseudo-terminal), look at the queue every millisecond.
  bool FPollQueue = false;
#else
  TLineWait Wait(short Events, TLineClock::time_point Deadline);

  int FFd = -1;
  termios FSaved{};
  // Our TIOCEXCL took: only then does closing clear exclusivity.
  bool FExclusive = false;
#endif
};

}  // namespace commport
