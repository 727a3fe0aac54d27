/*
 * Checks the message for a serial port that cannot be opened by running errno values through
 * OpenFailureText in Russian and in English.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "app/ports/OpenFailure.h"

using ports::OpenFailureText;
using ports::TLanguage;

// Each failure names the port, in the language asked for; the windows'
// Russian never falls back to the system's English text.
TEST(OpenFailureTest, NamesThePortInEitherLanguage) {
  const std::string Port = "/dev/ttyUSB0";
  const struct {
    int Error;
    // The system's own wording, handed in by the caller. For EIO it is the whole English message,
    // while for EACCES advice about the dialout group replaces it.
    const char* System;
    const char* Russian;
    const char* English;
  } Cases[] = {
      {EIO, "Input/output error", "Порт /dev/ttyUSB0 не открывается: ошибка ввода-вывода (адаптер отключён?)",
       "Input/output error"},
      {ENXIO, "No such device or address", "Порт /dev/ttyUSB0 не открывается: такого устройства нет",
       "No such device or address"},
      {ENOTTY, "", "Порт /dev/ttyUSB0 не открывается: это не последовательный порт",
       "Inappropriate ioctl for device"},
      {EACCES, "Permission denied",
       "Нет доступа к порту /dev/ttyUSB0. Добавьте пользователя в группу dialout и войдите в систему заново.",
       "No access to port /dev/ttyUSB0. Add the user to the dialout group and log in again."},
  };
  for (const auto& C : Cases) {
    // Both calls get the same arguments except the language, so a difference in the text can come
    // from nothing else.
    EXPECT_EQ(OpenFailureText(Port, C.Error, C.System, std::nullopt, TLanguage::Russian), C.Russian);
    EXPECT_EQ(OpenFailureText(Port, C.Error, C.System, std::nullopt, TLanguage::English), C.English);
  }
}
