#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ports {

// One request and its answer on the line, in words.
struct TExchangeMeaning {
  std::string Meaning;  // station, function, address, quantity or value, the answer's values, CRC
  std::string Result;  // "OK", "нет ответа", "исключение 2: недопустимый адрес", "CRC неверна", ...
};

// Reads Modbus RTU frames for people: the request as sent, and the bytes of
// the answer that came (none when nothing did).
class TExchangeText {
 public:
  static TExchangeMeaning Describe(const std::vector<std::uint8_t>& Request,
                                   const std::vector<std::uint8_t>& Answer);
  static std::string ExceptionName(int Code);
  // "чтение регистров" for 3.
  static std::string FunctionName(int Function);
  // "F7 03 00 FE"
  static std::string Hex(const std::vector<std::uint8_t>& Bytes);
};

}  // namespace ports
