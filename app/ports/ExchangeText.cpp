/*
 * Turns a Modbus RTU request and the bytes that came back into readable text. Describe words the
 * request first, then tests the answer step by step: presence, length, CRC, sender, exception. The
 * first test that fails settles the result, and values are decoded only from a frame that passed
 * them all. The helpers index bytes directly, so they rely on the size checks made before them.
 */
#include "app/ports/ExchangeText.h"

#include <cstdio>

#include "modbus/CRC16.h"

namespace ports {

namespace {

// High byte first, as Modbus sends addresses and values; the caller makes sure that At + 1 is
// inside.
unsigned Word(const std::vector<std::uint8_t>& B, std::size_t At) { return (B[At] << 8) | B[At + 1]; }

bool CrcGood(const std::vector<std::uint8_t>& F) {
  // Station, function and two CRC bytes are the shortest frame; the check also keeps the
  // subtractions from wrapping.
  if (F.size() < 4) return false;
  const std::uint16_t C = modbus::CRC16(F.data(), F.size() - 2);
  return F[F.size() - 2] == (C & 0xFF) && F[F.size() - 1] == (C >> 8);
}

// Null marks a function without a name here, and RequestText then leaves the fields undecoded.
const char* NameOf(int F) {
  switch (F) {
    case 1:
      return "чтение катушек";
    case 2:
      return "чтение входов";
    case 3:
      return "чтение регистров";
    case 4:
      return "чтение входных регистров";
    case 5:
      return "запись катушки";
    case 6:
      return "запись регистра";
    case 15:
      return "запись катушек";
    case 16:
      return "запись регистров";
    default:
      return nullptr;
  }
}

// The whole frame that an answer to Function should be, judged from the
// bytes in so far; 0 while that cannot be told yet.
std::size_t AnswerLength(int Function, const std::vector<std::uint8_t>& A) {
  if (A.size() < 3) return 0;
  // Station, function, code and two CRC bytes. The high bit of the function marks an exception.
  if ((A[1] & 0x80) != 0) return 5;
  // A read's answer carries its own byte count: one register has count 2, so 7 bytes in all.
  if (Function >= 1 && Function <= 4) return 5 + A[2];
  // The named writes are answered with a fixed frame: station, function, two words and the CRC.
  return 8;
}

std::string RequestText(const std::vector<std::uint8_t>& R) {
  if (R.size() < 2) return TExchangeText::Hex(R);
  const int F = R[1];
  std::string S = "ст. " + std::to_string(R[0]) + ", ф. " + std::to_string(F);
  // With fewer than 8 bytes the address and the word after it may not be there, so only station
  // and function are given.
  if (R.size() < 8 || NameOf(F) == nullptr) return S;
  S += ", адр. " + std::to_string(Word(R, 2));
  if (F == 5)
    S += Word(R, 4) == 0xFF00 ? ", знач. ВКЛ"
         : Word(R, 4) == 0    ? ", знач. ВЫКЛ"
                              : ", знач. " + std::to_string(Word(R, 4));
  else if (F == 6)
    S += ", знач. " + std::to_string(static_cast<std::int16_t>(Word(R, 4)));
  else
    S += ", кол. " + std::to_string(Word(R, 4));
  return S;
}

// The values of a read's answer.
std::string Values(int Function, const std::vector<std::uint8_t>& A) {
  std::string S;
  const std::size_t Count = A[2];
  if (A.size() < 3 + Count) return S;
  if (Function == 3 || Function == 4) {
    // Two bytes make a register, so a count of 4 gives two values; an odd last byte is left out.
    for (std::size_t I = 0; I + 1 < Count; I += 2) {
      if (!S.empty()) S += ", ";
      S += std::to_string(Word(A, 3 + I));
    }
  } else {
    // Coils and inputs come packed eight to a byte, so the bytes are shown in hex as they are.
    for (std::size_t I = 0; I < Count; ++I) {
      char B[8];
      std::snprintf(B, sizeof B, "%02X", A[3 + I]);
      if (!S.empty()) S += ' ';
      S += B;
    }
  }
  return S;
}

}  // namespace

std::string TExchangeText::Hex(const std::vector<std::uint8_t>& Bytes) {
  std::string S;
  // Room for a space, two digits and the closing zero.
  char B[4];
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    std::snprintf(B, sizeof B, I == 0 ? "%02X" : " %02X", Bytes[I]);
    S += B;
  }
  return S;
}

std::string TExchangeText::FunctionName(int Function) {
  const char* Name = NameOf(Function);
  return Name != nullptr ? Name : "функция " + std::to_string(Function);
}

std::string TExchangeText::ExceptionName(int Code) {
  switch (Code) {
    case 1:
      return "недопустимая функция";
    case 2:
      return "недопустимый адрес";
    case 3:
      return "недопустимое значение";
    case 4:
      return "отказ устройства";
    case 5:
      return "принято, выполняется";
    case 6:
      return "устройство занято";
    default:
      return "код " + std::to_string(Code);
  }
}

TExchangeMeaning TExchangeText::Describe(const std::vector<std::uint8_t>& Request,
                                         const std::vector<std::uint8_t>& Answer) {
  TExchangeMeaning M;
  M.Meaning = RequestText(Request);
  // 0 stands for a request too short to have a function; the comparison with the answer is then
  // skipped.
  const int Function = Request.size() >= 2 ? Request[1] : 0;
  if (Answer.empty()) {
    M.Result = "нет ответа";
    return M;
  }
  const std::size_t Whole = AnswerLength(Function, Answer);
  // Fewer than 3 bytes give 0, so even the expected length is unknown.
  if (Whole == 0 || Answer.size() < Whole) {
    M.Result = "неполный ответ";
    return M;
  }
  // Bytes after the expected end are cut off, so that trailing noise does not spoil the CRC check.
  const std::vector<std::uint8_t> Frame(Answer.begin(), Answer.begin() + static_cast<std::ptrdiff_t>(Whole));
  if (!CrcGood(Frame)) {
    M.Meaning += "; CRC неверна";
    M.Result = "CRC неверна";
    return M;
  }
  // Tested after the CRC, so a damaged station byte is not taken for another device. Masking the
  // high bit lets exception 83 hex match a request with function 3.
  if (Request.size() >= 2 && (Frame[0] != Request[0] || (Frame[1] & 0x7F) != Function)) {
    M.Meaning += "; ответ ст. " + std::to_string(Frame[0]) + ", ф. " + std::to_string(Frame[1] & 0x7F);
    M.Result = "чужой ответ";
    return M;
  }
  if ((Frame[1] & 0x80) != 0) {
    M.Result = "исключение " + std::to_string(Frame[2]) + ": " + ExceptionName(Frame[2]);
    M.Meaning += "; " + M.Result + "; CRC верна";
    return M;
  }
  // Only reads bring values back; for a write the request's text already says what was sent.
  if (Function >= 1 && Function <= 4) M.Meaning += " → " + Values(Function, Frame);
  M.Meaning += "; CRC верна";
  M.Result = "OK";
  return M;
}

}  // namespace ports
