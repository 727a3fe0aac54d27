/*
 * Words the reason a serial or network port did not open, in Russian or English. Both public
 * functions work only from the error, message and names handed to them and open nothing
 * themselves. For a serial port, lack of permission and a busy device get sentences of their own,
 * and the remaining errors fall through to the system's message in English or to RussianReason in
 * Russian. For a network line the kind of failure picks the reason, and one common prefix with the
 * port's name is put before it.
 */
#include "app/ports/OpenFailure.h"

#include <cerrno>
#include <cstring>

namespace ports {

namespace {

// Gives only the reason; OpenFailureText puts the port's name before it. Codes without a phrase
// keep their number, so the operator still has something to report.
std::string RussianReason(int Error) {
  switch (Error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "такого устройства нет";
    case EIO:
      return "ошибка ввода-вывода (адаптер отключён?)";
    case ENOTTY:
      return "это не последовательный порт";
    case EISDIR:
      return "это папка";
    default:
      return "ошибка системы, код " + std::to_string(Error);
  }
}

}  // namespace

std::string OpenFailureText(const std::string& Path, int Error, const std::string& SystemMessage,
                            const std::optional<TPortHolder>& Holder, TLanguage Language) {
  const bool English = Language == TLanguage::English;
  // Both codes mean a refusal of rights, and the remedy is part of the text. Group membership is
  // taken up at login, hence the advice to log in again.
  if (Error == EACCES || Error == EPERM)
    return English ? "No access to port " + Path + ". Add the user to the dialout group and log in again."
                   : "Нет доступа к порту " + Path +
                         ". Добавьте пользователя в группу dialout и войдите в систему заново.";
  if (Error == EBUSY) {
    std::string Text = English ? "Port " + Path + " is held by another program"
                               : "Порт " + Path + " занят другой программой";
    // The holder is optional: when it is not known, the sentence simply ends after saying that the
    // port is held. Otherwise it goes on like " (name, PID 812)".
    if (Holder) Text += " (" + Holder->Name + ", PID " + std::to_string(Holder->Pid) + ")";
    return Text;
  }
  // In English the caller's message is returned as it is, without the port's name. An empty one is
  // replaced by the text for Error, not for the current errno, which may have changed since.
  if (English) return !SystemMessage.empty() ? SystemMessage : std::strerror(Error);
  // The system's own text is English outside a Russian locale.
  return "Порт " + Path + " не открывается: " + RussianReason(Error);
}

std::string NetworkOpenFailureText(const std::string& Name, commport::TNetworkOpenFailure Kind, int Error,
                                   const std::string& SystemMessage, int BoundMs, TLanguage Language) {
  using commport::TNetworkOpenFailure;
  const bool English = Language == TLanguage::English;
  // A name that does not parse as a network name is used whole, so the text below still has
  // something to show as the host.
  const std::string Host = commport::ParseNetworkName(Name) ? commport::ParseNetworkName(Name)->Host : Name;
  std::string Why;
  switch (Kind) {
    case TNetworkOpenFailure::Refused:
      Why = English ? "the connection was refused (nothing listens at that port)"
                    : "соединение отвергнуто (на этом порту никто не ждёт соединений)";
      break;
    case TNetworkOpenFailure::Unresolved:
      Why = English ? "host name '" + Host + "' does not resolve" : "имя узла «" + Host + "» не найдено";
      break;
    case TNetworkOpenFailure::NoAnswer:
      // BoundMs is only quoted here; the waiting was done by whoever tried to open the line, and
      // the caller must pass the same bound.
      Why = English ? "no answer from the host within " + std::to_string(BoundMs) + " ms"
                    : "узел не ответил за " + std::to_string(BoundMs) + " мс";
      break;
    case TNetworkOpenFailure::NoComPort:
      Why = English ? "the server does not take the RFC 2217 COM port option"
                    : "сервер не поддерживает управление портом по RFC 2217";
      break;
    // These kinds have no phrase of their own, so Error and SystemMessage must carry the cause.
    case TNetworkOpenFailure::BadName:
    case TNetworkOpenFailure::None:
    case TNetworkOpenFailure::Other:
      Why = English ? (!SystemMessage.empty() ? SystemMessage : std::strerror(Error))
                    : "ошибка сети, код " + std::to_string(Error);
      break;
  }
  return (English ? "Port " + Name + " cannot be opened: " : "Порт " + Name + " не открывается: ") + Why;
}

}  // namespace ports
