// clang-format off
// First: windows.h defines INFINITE, which the stack's headers declare too.
#include "ctl/CtlTrace.h"
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The interrupt hold and the output file on Windows: a console control
// handler that takes Ctrl-C and Ctrl-Break while the hold lives, and a
// temporary beside the file moved over it.
namespace ctl {

namespace {

std::atomic<bool> Pending{false};

BOOL WINAPI Take(DWORD Event) {
  if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT && Event != CTRL_CLOSE_EVENT) return FALSE;
  Pending = true;
  return TRUE;
}

}  // namespace

TInterruptHold::TInterruptHold() {
  Pending = false;
  ::SetConsoleCtrlHandler(Take, TRUE);
}

TInterruptHold::~TInterruptHold() {
  ::SetConsoleCtrlHandler(Take, FALSE);
  // One that came after the last look still ends the process, now that
  // what was taken is written, as an untaken Ctrl-C would have.
  if (Pending.exchange(false) && !FSeen) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool TInterruptHold::Interrupted() {
  if (FSeen) return true;
  FSeen = Pending.exchange(false);
  return FSeen;
}

TOutputFile::~TOutputFile() {
  if (FFd >= 0) ::_close(FFd);
  if (!FTemp.empty()) ::_unlink(FTemp.c_str());
}

std::string TOutputFile::Open(const std::string& Path) {
  struct _stat64 St;
  if (::_stat64(Path.c_str(), &St) == 0 && (St.st_mode & _S_IFDIR) != 0)
    return Path + ": cannot be written: it is a directory";
  FPath = Path;
  for (int Try = 0; Try < 8 && FFd < 0; ++Try) {
    FTemp = Path + ".XXXXXX";
    if (::_mktemp_s(FTemp.data(), FTemp.size() + 1) != 0) break;
    FFd = ::_open(FTemp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
    if (FFd < 0 && errno != EEXIST) break;
  }
  if (FFd < 0) {
    const int E = errno;
    FTemp.clear();
    return Path + ": cannot be written: " + std::strerror(E);
  }
  return {};
}

std::string TOutputFile::Commit(const std::string& Text) {
  std::size_t Done = 0;
  while (Done < Text.size()) {
    const std::size_t Chunk = std::min<std::size_t>(Text.size() - Done, 1u << 30);
    const int N = ::_write(FFd, Text.data() + Done, static_cast<unsigned>(Chunk));
    if (N <= 0) return FPath + ": cannot be written: " + std::strerror(N < 0 ? errno : EIO);
    Done += static_cast<std::size_t>(N);
  }
  const int Synced = ::_commit(FFd) == 0 ? 0 : errno;
  const int Closed = ::_close(FFd) == 0 ? 0 : errno;
  FFd = -1;
  if (Synced != 0 || Closed != 0)
    return FPath + ": cannot be written: " + std::strerror(Synced ? Synced : Closed);
  // rename() would refuse an existing file here.
  if (!::MoveFileExA(FTemp.c_str(), FPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FPath + ": cannot be written: " + std::strerror(EACCES);
  FTemp.clear();
  return {};
}

}  // namespace ctl
