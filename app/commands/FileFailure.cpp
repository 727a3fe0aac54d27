/*
 * Writes a whole text to a file with the POSIX calls, answering the errno of the first step that
 * failed, and puts such numbers into Russian words for a message.
 */
#include "app/commands/FileFailure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace app {

std::string FileFailureRussian(int Error) {
  switch (Error) {
    case ENOENT:
      return "нет такой папки или файла";
    case EACCES:
    case EPERM:
      return "нет доступа";
    case EISDIR:
      return "это папка, а не файл";
    case ENOTDIR:
      return "в пути есть файл вместо папки";
    case ENOSPC:
    case EDQUOT:
      return "на диске нет места";
    case EROFS:
      return "диск только для чтения";
    case EFBIG:
      return "файл слишком велик";
    case ENAMETOOLONG:
      return "слишком длинное имя";
    default:
      return "ошибка системы, код " + std::to_string(Error);
  }
}

int WriteWholeFile(const std::string& Path, const std::string& Text) {
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0) return errno;
  int Error = 0;
  // One write may take only part of the text, so Done moves on by what was taken. A signal's EINTR
  // is no failure: Done stays put and the same bytes are offered again.
  for (std::size_t Done = 0; Done < Text.size() && Error == 0;) {
    const ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno != EINTR) Error = errno;
    if (N > 0) Done += static_cast<std::size_t>(N);
  }
  // A full disk may only show when the data goes out.
  if (::close(Fd) != 0 && Error == 0) Error = errno;
  return Error;
}

}  // namespace app
