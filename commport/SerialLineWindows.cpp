#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "commport/SerialLine.h"

// The serial line on the Windows serial interface: the device opened with
// share mode 0 (no second opener), overlapped, its DCB for the line settings,
// time-outs that make a read answer at once with what has come in, and the
// receive event for the waits. The read rules above it are the same as on the
// other systems: Read answers -1 with EAGAIN when nothing is in, and a failed
// transfer or status query means the device went away.
namespace commport {

struct TSerialLine::TSaved {
  DCB Dcb;
};

namespace {

HANDLE Handle(void* H) { return static_cast<HANDLE>(H); }

int ErrnoOfOpen(DWORD Error) {
  switch (Error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    default:
      return EIO;
  }
}

// Why a handle that opened has no line settings. Not a serial device, as a
// rule; but a name whose device has gone (under Wine: a COM name mapped to a
// device that does not exist) opens and then answers no request at all, not
// even what kind of file it is.
int ErrnoOfCommState(HANDLE H, DWORD Error) {
  if (ErrnoOfOpen(Error) == ENOENT) return ENOENT;
  ::SetLastError(NO_ERROR);
  if (::GetFileType(H) == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return ENOENT;
  return ENOTTY;
}

// One overlapped transfer or wait on H, with an event of its own.
class TOverlapped {
 public:
  TOverlapped() { FOv.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~TOverlapped() {
    if (FOv.hEvent != nullptr) ::CloseHandle(FOv.hEvent);
  }
  TOverlapped(const TOverlapped&) = delete;
  TOverlapped& operator=(const TOverlapped&) = delete;
  OVERLAPPED* operator&() { return &FOv; }
  HANDLE Event() const { return FOv.hEvent; }

 private:
  OVERLAPPED FOv{};
};

// Completes an overlapped call on H: the bytes it moved, or -1 with errno.
ssize_t Finish(HANDLE H, BOOL Started, TOverlapped& Ov) {
  DWORD Done = 0;
  if (!Started && ::GetLastError() != ERROR_IO_PENDING) {
    errno = EIO;
    return -1;
  }
  if (!::GetOverlappedResult(H, &Ov, &Done, TRUE)) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(Done);
}

}  // namespace

bool TSerialLine::Open(const std::string& Path, const TLineSettings& S, bool RestoreOnClose) {
  Close();
  const HANDLE H = ::CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
  if (H == INVALID_HANDLE_VALUE) {
    errno = ErrnoOfOpen(::GetLastError());
    return false;
  }
  const auto Fail = [H](int Code) {
    ::CloseHandle(H);
    errno = Code;
    return false;
  };
  if (!LineSettingsValid(S)) return Fail(EINVAL);
  DCB Dcb{};
  Dcb.DCBlength = sizeof Dcb;
  if (!::GetCommState(H, &Dcb)) return Fail(ErrnoOfCommState(H, ::GetLastError()));
  const DCB Found = Dcb;
  static const BYTE Parities[] = {NOPARITY, ODDPARITY, EVENPARITY};
  Dcb.BaudRate = static_cast<DWORD>(S.Rate);
  Dcb.ByteSize = static_cast<BYTE>(S.DataBits);
  Dcb.Parity = Parities[static_cast<int>(S.Parity)];
  Dcb.StopBits = S.StopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  Dcb.fBinary = TRUE;
  Dcb.fParity = S.Parity != TParity::None;
  // Raw, without flow control of either kind.
  Dcb.fOutxCtsFlow = Dcb.fOutxDsrFlow = Dcb.fDsrSensitivity = FALSE;
  Dcb.fOutX = Dcb.fInX = Dcb.fErrorChar = Dcb.fNull = Dcb.fAbortOnError = FALSE;
  Dcb.fDtrControl = DTR_CONTROL_ENABLE;
  Dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!::SetCommState(H, &Dcb)) return Fail(EIO);
  // A read answers at once with what is in: the waits decide how long.
  COMMTIMEOUTS T{};
  T.ReadIntervalTimeout = MAXDWORD;
  if (!::SetCommTimeouts(H, &T)) {
    ::SetCommState(H, const_cast<DCB*>(&Found));
    return Fail(EIO);
  }
  FPollQueue = !::SetCommMask(H, EV_RXCHAR);
  FHandle = H;
  if (RestoreOnClose) FSaved = new TSaved{Found};
  FSettings = S;
  FCharacter = CharacterTime(S);
  FRestore = RestoreOnClose;
  errno = 0;
  return true;
}

void TSerialLine::Close() {
  if (FHandle == nullptr) return;
  if (FRestore && FSaved != nullptr) ::SetCommState(Handle(FHandle), &FSaved->Dcb);
  ::CloseHandle(Handle(FHandle));
  delete FSaved;
  FSaved = nullptr;
  FHandle = nullptr;
  FRestore = FPollQueue = false;
}

bool TSerialLine::IsOpen() const { return FHandle != nullptr; }

ssize_t TSerialLine::Read(std::uint8_t* Buffer, std::size_t Count) {
  if (FHandle == nullptr) {
    errno = EBADF;
    return -1;
  }
  TOverlapped Ov;
  const DWORD Want = static_cast<DWORD>(std::min<std::size_t>(Count, 1u << 16));
  const ssize_t N = Finish(Handle(FHandle), ::ReadFile(Handle(FHandle), Buffer, Want, nullptr, &Ov), Ov);
  if (N == 0) {
    // Nothing in yet; a gone device fails the call instead.
    errno = EAGAIN;
    return -1;
  }
  return N;
}

ssize_t TSerialLine::Write(const std::uint8_t* Data, std::size_t Count) {
  if (FHandle == nullptr) {
    errno = EBADF;
    return -1;
  }
  TOverlapped Ov;
  const DWORD Want = static_cast<DWORD>(std::min<std::size_t>(Count, 1u << 16));
  const ssize_t N = Finish(Handle(FHandle), ::WriteFile(Handle(FHandle), Data, Want, nullptr, &Ov), Ov);
  if (N == 0) {
    errno = EAGAIN;
    return -1;
  }
  return N;
}

TLineWait TSerialLine::WaitReadable(TLineClock::time_point Deadline) {
  if (FHandle == nullptr) return TLineWait::Closed;
  const HANDLE H = Handle(FHandle);
  for (;;) {
    DWORD Errors = 0;
    COMSTAT Status{};
    // The driver answers no status for a device that has gone.
    if (!::ClearCommError(H, &Errors, &Status)) return TLineWait::HungUp;
    if (Status.cbInQue > 0) return TLineWait::Ready;
    const int Ms = MsLeft(Deadline);
    if (Ms == 0) return TLineWait::TimedOut;
    if (FPollQueue) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    TOverlapped Ov;
    DWORD Mask = 0;
    if (!::WaitCommEvent(H, &Mask, &Ov) && ::GetLastError() != ERROR_IO_PENDING) {
      FPollQueue = true;
      continue;
    }
    if (::WaitForSingleObject(Ov.Event(), static_cast<DWORD>(Ms)) != WAIT_OBJECT_0) {
      // Setting the mask again ends the pending wait, which must end before
      // its OVERLAPPED goes.
      ::SetCommMask(H, EV_RXCHAR);
    }
    DWORD Unused = 0;
    if (!::GetOverlappedResult(H, &Ov, &Unused, TRUE) && ::GetLastError() != ERROR_OPERATION_ABORTED)
      FPollQueue = true;
  }
}

TLineWait TSerialLine::WaitWritable(TLineClock::time_point) {
  // The driver queues what is written: a write waits only for its own bytes.
  return FHandle == nullptr ? TLineWait::Closed : TLineWait::Ready;
}

void TSerialLine::SleepForCharacters(TLineClock::time_point From, std::size_t N,
                                     TLineClock::time_point Deadline) const {
  std::this_thread::sleep_until(std::min(Deadline, From + FCharacter * static_cast<std::int64_t>(N)));
}

void TSerialLine::DiscardInput() {
  if (FHandle != nullptr) ::PurgeComm(Handle(FHandle), PURGE_RXABORT | PURGE_RXCLEAR);
}

void TSerialLine::DiscardInputAndOutput() {
  if (FHandle != nullptr)
    ::PurgeComm(Handle(FHandle), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
}

void TSerialLine::DrainOutput(TLineClock::time_point Deadline) {
  DWORD Errors = 0;
  COMSTAT Status{};
  while (FHandle != nullptr && ::ClearCommError(Handle(FHandle), &Errors, &Status) && Status.cbOutQue > 0 &&
         MsLeft(Deadline) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TSerialLine::DropModemLines() {
  // Best effort: a pseudo-terminal under Wine has no modem lines.
  if (FHandle == nullptr) return;
  ::EscapeCommFunction(Handle(FHandle), CLRRTS);
  ::EscapeCommFunction(Handle(FHandle), CLRDTR);
}

}  // namespace commport
