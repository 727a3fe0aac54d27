/*
 * Answers the same questions through the Win32 API and the C runtime, with no state shared between
 * the functions; a failing system call yields a fallback value instead of an exception.
 */
#include <windows.h>

#include <cstring>

#include "platform/System.h"

namespace platform {

std::int64_t CurrentThreadId() { return static_cast<std::int64_t>(::GetCurrentThreadId()); }

int UsableProcessorCount() {
  DWORD_PTR Process = 0, System = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &Process, &System) && Process != 0) {
    int N = 0;
    // Each step clears the lowest set bit, so the loop runs once per processor: binary 1011
    // becomes 1010, 1000, then 0, giving 3.
    for (; Process != 0; Process &= Process - 1) ++N;
    return N;
  }
  // Reached when the mask call fails or reports 0, as it can for a process whose threads span
  // several processor groups; counts the active processors of all groups.
  const DWORD N = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return N > 0 ? static_cast<int>(N) : 1;
}

long UtcOffsetAt(std::time_t Secs) {
  // The local broken-down time read back as if it were UTC.
  tm Local;
  if (::localtime_s(&Local, &Secs) != 0) return 0;
  // Two hours ahead of UTC, Secs 0 is 02:00 local, which reads back as 7200, so the offset is
  // 7200.
  return static_cast<long>(::_mkgmtime(&Local) - Secs);
}

void RaiseThreadPriority(std::int64_t ThreadId) {
  HANDLE Thread = ::OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(ThreadId));
  // The thread may have ended or refuse access; its priority then stays as it is.
  if (Thread == nullptr) return;
  (void)::SetThreadPriority(Thread, THREAD_PRIORITY_ABOVE_NORMAL);
  ::CloseHandle(Thread);
}

const char* ErrorDescription(int Code) {
  // The C runtime knows the classic codes only; the network line's, which
  // the socket errors are mapped onto, are named here as Linux names them.
  struct TName {
    int Code;
    const char* Text;
  };
  static const TName Network[] = {
      {EINPROGRESS, "Operation now in progress"},
      {ECONNREFUSED, "Connection refused"},
      {ETIMEDOUT, "Connection timed out"},
      {EHOSTUNREACH, "No route to host"},
      {ENETUNREACH, "Network is unreachable"},
      {ECONNRESET, "Connection reset by peer"},
      {ECONNABORTED, "Software caused connection abort"},
      {ENETRESET, "Network dropped connection on reset"},
      {ENETDOWN, "Network is down"},
      {ENOTCONN, "Transport endpoint is not connected"},
      {EADDRNOTAVAIL, "Cannot assign requested address"},
      {EAFNOSUPPORT, "Address family not supported by protocol"},
      {ENOBUFS, "No buffer space available"},
  };
  // Searched before the range check below, so a listed code gets its text whatever its number.
  for (const TName& N : Network)
    if (N.Code == Code) return N.Text;
  // Past the C runtime's list it answers "Unknown error".
  if (Code <= 0 || Code >= 100) return nullptr;
  return std::strerror(Code);
}

std::vector<std::string> LocalShortMonthNames() {
  std::vector<std::string> Names;
  for (LCTYPE I = 0; I < 12; ++I) {
    wchar_t Wide[80];
    char Utf8[240];
    const int N = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SABBREVMONTHNAME1 + I, Wide, 80);
    // N counts the terminating null, which N - 1 leaves out; a failed lookup gives an empty name,
    // keeping twelve entries. At most 79 UTF-16 units need 237 bytes, which fit in Utf8.
    const int M =
        N > 1 ? ::WideCharToMultiByte(CP_UTF8, 0, Wide, N - 1, Utf8, sizeof Utf8, nullptr, nullptr) : 0;
    Names.emplace_back(Utf8, static_cast<std::size_t>(M > 0 ? M : 0));
  }
  return Names;
}

}  // namespace platform
