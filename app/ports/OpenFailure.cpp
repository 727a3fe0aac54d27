/*
 * Words the reason a port could not be opened, choosing by the error code first. Access and busy
 * errors get their own text in the chosen language; for other codes the system's message is passed
 * on untranslated.
 */
#include "app/ports/OpenFailure.h"

#include <cerrno>
#include <cstring>

namespace ports {

std::string OpenFailureText(const std::string& Path, int Error, const std::string& SystemMessage,
                            const std::optional<TPortHolder>& Holder, TLanguage Language) {
  const bool English = Language == TLanguage::English;
  if (Error == EACCES || Error == EPERM)
    return English ? "No access to port " + Path + ". Add the user to the dialout group and log in again."
                   : "Нет доступа к порту " + Path +
                         ". Добавьте пользователя в группу dialout и войдите в систему заново.";
  if (Error == EBUSY) {
    std::string Text = English ? "Port " + Path + " is held by another program"
                               : "Порт " + Path + " занят другой программой";
    // The holder is optional, so the sentence must read complete without it.
    if (Holder) Text += " (" + Holder->Name + ", PID " + std::to_string(Holder->Pid) + ")";
    return Text;
  }
  // The caller's message goes first; the code is looked up only when that message is empty.
  if (!SystemMessage.empty()) return SystemMessage;
  return std::strerror(Error);
}

}  // namespace ports
