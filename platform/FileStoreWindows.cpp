/*
 * Reads, replaces and holds files through the Windows API, converting UTF-8 names to UTF-16 for
 * the wide calls. A read looks at the attributes first, then copies the content in pieces under
 * the size limit. A replacement is written in full to a temporary in the target's directory,
 * flushed and closed, and only then takes the target's name. System errors are mapped to C library
 * numbers, among which ENOENT has a special role: it means there is no file yet.
 */
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/FileStore.h"

namespace platform {

namespace {

// The first call only measures, the second fills the buffer. The length is passed in, so no
// terminating null is counted. Empty input returns early because MultiByteToWideChar rejects a
// length of zero; a failed conversion gives an empty string too.
std::wstring Wide(const std::string& Utf8) {
  if (Utf8.empty()) return {};
  const int N = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
  std::wstring Out(static_cast<std::size_t>(N > 0 ? N : 0), L'\0');
  if (N > 0) ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Out.data(), N);
  return Out;
}

// The C library's number for a system error, so that callers see the same
// numbers as on the other systems.
int ErrnoOf(DWORD Error) {
  // ENOENT decides more than the message: ReadWholeFile and ReplaceWholeFile take it as a file
  // that does not exist, not as a failure. Another code moved into that group would make an
  // unreadable file look absent.
  switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

std::string DirName(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of("/\\");
  if (Slash == std::string::npos) return ".";
  return Path.substr(0, Slash == 0 ? 1 : Slash);
}

std::string BaseName(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of("/\\");
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// A name of its own beside the target: the process, a counter and the clock.
std::string TempName(const std::string& Dir, const std::string& Base) {
  static std::atomic<unsigned> Counter{0};
  const auto Now =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long Mix =
      (Now * 0x9E3779B97F4A7C15ull) ^ (Counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull);
  // Twelve hex digits for the 48 bits kept of Mix, and the terminating null.
  char Tag[13];
  std::snprintf(Tag, sizeof Tag, "%012llx", Mix & 0xFFFFFFFFFFFFull);
  std::string Name = Dir + "\\.";
  Name.append(Base, 0, 200);
  Name += "." + std::to_string(::GetCurrentProcessId()) + "." + Tag + ".tmp";
  return Name;
}

bool WriteAll(HANDLE File, std::string_view Data) {
  while (!Data.empty()) {
    // WriteFile takes a 32-bit count, so large data goes in steps of at most 1 GiB: 2.5 GiB needs
    // at least three writes.
    const DWORD Chunk = Data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(Data.size());
    DWORD Written = 0;
    // A write that reports success but moves nothing would otherwise repeat forever.
    if (!::WriteFile(File, Data.data(), Chunk, &Written, nullptr) || Written == 0) return false;
    Data.remove_prefix(Written);
  }
  return true;
}

}  // namespace

int ReadWholeFile(const std::string& FileName, std::size_t MaxSize, std::string& Content, bool& Exists,
                  std::string& Failure) {
  const std::wstring Name = Wide(FileName);
  const auto Fail = [&Failure](int E) {
    Failure = std::strerror(E);
    return E;
  };
  const DWORD Attributes = ::GetFileAttributesW(Name.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) {
    const int E = ErrnoOf(::GetLastError());
    Exists = E != ENOENT;
    return E == ENOENT ? 0 : Fail(E);
  }
  Exists = true;
  if (Attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(EISDIR);
  // Others may go on writing or replacing it meanwhile, as on the other systems.
  HANDLE File =
      ::CreateFileW(Name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return Fail(ErrnoOf(::GetLastError()));
  int Error = 0;
  LARGE_INTEGER Size;
  // A pipe or device sets Failure but leaves Error at 0, so callers must tell success by an empty
  // Failure, not by the answer 0.
  if (::GetFileType(File) != FILE_TYPE_DISK)
    Failure = "Not a regular file";
  else if (!::GetFileSizeEx(File, &Size))
    Error = Fail(EIO);
  else if (static_cast<unsigned long long>(Size.QuadPart) > MaxSize)
    Error = Fail(EFBIG);
  char Buf[65536];
  while (Failure.empty()) {
    DWORD N = 0;
    // A failed read leaves N at 0, so the next line ends the loop.
    if (!::ReadFile(File, Buf, sizeof Buf, &N, nullptr)) Error = Fail(ErrnoOf(::GetLastError()));
    if (N == 0) break;
    Content.append(Buf, N);
    // It may have grown since it was looked at.
    if (Content.size() > MaxSize) Error = Fail(EFBIG);
  }
  ::CloseHandle(File);
  if (!Failure.empty()) Content.clear();
  return Error;
}

bool ReplaceWholeFile(const std::string& FileName, std::string_view Text) {
  const std::wstring Target = Wide(FileName);
  const DWORD Attributes = ::GetFileAttributesW(Target.c_str());
  const bool Exists = Attributes != INVALID_FILE_ATTRIBUTES;
  if (!Exists && ErrnoOf(::GetLastError()) != ENOENT) return false;
  if (Exists && (Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) return false;
  const std::string Dir = DirName(FileName), Base = BaseName(FileName);
  if (Base.empty()) return false;

  std::wstring Temp;
  HANDLE File = INVALID_HANDLE_VALUE;
  // CREATE_NEW fails on a name already taken, and only then is another name tried; any other error
  // ends the loop at once.
  for (int Try = 0; Try < 8 && File == INVALID_HANDLE_VALUE; ++Try) {
    Temp = Wide(TempName(Dir, Base));
    File = ::CreateFileW(Temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (File == INVALID_HANDLE_VALUE) return false;
  bool Ok = WriteAll(File, Text) && ::FlushFileBuffers(File);
  // The close stands first so that it runs even after a failed write. The handle shares nothing,
  // so the temporary could not be renamed while it is open.
  Ok = ::CloseHandle(File) && Ok;
  // An existing file is replaced so that it keeps its attributes and access
  // rights; a new one is moved into place.
  if (Ok && Exists)
    Ok = ::ReplaceFileW(Target.c_str(), Temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
  else if (Ok)
    Ok = ::MoveFileExW(Temp.c_str(), Target.c_str(), MOVEFILE_WRITE_THROUGH);
  if (!Ok) {
    ::DeleteFileW(Temp.c_str());
    return false;
  }
  return true;
}

int OpenHeldForAppend(const std::string& FileName) {
  // Share mode "deny write": a second writer's open fails while it is held.
  int Fd = -1;
  // Binary mode keeps line feeds as written, and child processes do not inherit the descriptor,
  // which would prolong the hold.
  const errno_t Error =
      ::_wsopen_s(&Fd, Wide(FileName).c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
                  _S_IREAD | _S_IWRITE);
  if (Error != 0) {
    errno = Error;
    return -1;
  }
  if (::_lseeki64(Fd, 0, SEEK_END) < 0) {
    // The close may change errno, so the seek's error is saved and put back for the caller.
    const int Code = errno;
    ::_close(Fd);
    errno = Code;
    return -1;
  }
  return Fd;
}

}  // namespace platform
