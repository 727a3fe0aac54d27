/*
 * Turns a raw Modbus RTU request and its answer into a short verdict and a longer line of
 * explanation. Describe starts the explanation with RequestText, then tests the answer in a fixed
 * order: missing, too short, incomplete, damaged, exception, foreign, good. The first test that
 * applies sets Result and returns, so later steps may rely on what the earlier ones ruled out.
 * Values are decoded only for a good answer.
 */
#include "app/ports/ExchangeText.h"

#include <cstdio>

#include "modbus/Frames.h"

namespace ports {

namespace {

// Joins two bytes, high byte first: 00 FE gives 254. The caller must make sure that At + 1 is
// inside B.
unsigned Word(const std::vector<std::uint8_t>& B, std::size_t At) { return (B[At] << 8) | B[At + 1]; }

std::string RequestText(const std::vector<std::uint8_t>& R) {
  if (R.size() < 2) return TExchangeText::Hex(R);
  const int F = R[1];
  std::string S = "ст. " + std::to_string(R[0]) + ", ф. " + std::to_string(F);
  // Eight bytes are station, function, address, one more word and the CRC. Anything shorter, or an
  // unknown function, is described by station and function alone.
  if (R.size() < 8 || modbus::FunctionName(F) == nullptr) return S;
  S += ", адр. " + std::to_string(Word(R, 2));
  // The word at offset 4 depends on the function: for a single coil FF00 is on and 0 is off, for a
  // single register it is a signed value (FF FE shows as -2), and otherwise it is a quantity.
  if (F == modbus::fcWriteSingleCoil)
    S += Word(R, 4) == 0xFF00 ? ", знач. ВКЛ"
         : Word(R, 4) == 0    ? ", знач. ВЫКЛ"
                              : ", знач. " + std::to_string(Word(R, 4));
  else if (F == modbus::fcWriteSingleRegister)
    S += ", знач. " + std::to_string(static_cast<std::int16_t>(Word(R, 4)));
  else
    S += ", кол. " + std::to_string(Word(R, 4));
  return S;
}

// The values of a read's answer: words for registers, bytes of bits else.
std::string Values(const modbus::TFunctionInfo& F, const std::vector<std::uint8_t>& A) {
  std::string S;
  // The answer's third byte counts the data bytes after it. If fewer arrived, the text stays empty
  // rather than reading past the end.
  const std::size_t Count = A[2];
  if (A.size() < 3 + Count) return S;
  if (F.Items == modbus::TItemKind::Register) {
    // Steps by whole words, so an odd last byte is left out: a count of 4 with 00 0C 00 05 gives
    // "12, 5".
    for (std::size_t I = 0; I + 1 < Count; I += 2) {
      if (!S.empty()) S += ", ";
      S += std::to_string(Word(A, 3 + I));
    }
  } else {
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
  // Room for a space, two hex digits and the terminating zero.
  char B[4];
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    std::snprintf(B, sizeof B, I == 0 ? "%02X" : " %02X", Bytes[I]);
    S += B;
  }
  return S;
}

std::string TExchangeText::FunctionName(int Function) {
  const char* Name = modbus::FunctionName(Function);
  return Name != nullptr ? Name : "функция " + std::to_string(Function);
}

std::string TExchangeText::ExceptionName(int Code) {
  const char* Name = modbus::ExceptionName(Code);
  return Name != nullptr ? Name : "код " + std::to_string(Code);
}

TExchangeMeaning TExchangeText::Describe(const std::vector<std::uint8_t>& Request,
                                         const std::vector<std::uint8_t>& Answer) {
  using V = modbus::TAnswerVerdict;
  TExchangeMeaning M;
  M.Meaning = RequestText(Request);
  if (Answer.empty()) {
    M.Result = "нет ответа";
    return M;
  }
  if (Answer.size() < 3) {
    M.Result = "неполный ответ";
    return M;
  }
  modbus::TAnswerCheck Check = modbus::CheckAnswer(Request, Answer);
  // What follows the frame the answer starts with is the line's, not the
  // answer's.
  const std::size_t Whole = Check.Length;
  // The check is repeated on the first frame alone, so that bytes trailing it do not spoil the
  // verdict. With Whole at 7 and 9 bytes received, the last 2 are ignored.
  if (Whole > 0 && Answer.size() > Whole)
    Check = modbus::CheckAnswer(Request, modbus::TFrameView(Answer).first(Whole));
  const bool In = Whole > 0 && Answer.size() >= Whole;
  if (Check.Verdict == V::Incomplete || (Whole > 0 && !In)) {
    M.Result = "неполный ответ";
    return M;
  }
  // The CRC is tested here for each complete frame whatever its verdict, so a damaged frame is
  // reported as damaged before its station, function or exception code is believed.
  if (Check.Verdict == V::CrcBad || (In && !modbus::CrcGood(modbus::TFrameView(Answer).first(Whole)))) {
    M.Meaning += "; CRC неверна";
    M.Result = "CRC неверна";
    return M;
  }
  if (Check.Verdict == V::Exception) {
    M.Result = "исключение " + std::to_string(Answer[2]) + ": " + ExceptionName(Answer[2]);
    M.Meaning += "; " + M.Result + "; CRC верна";
    return M;
  }
  if (Check.Verdict != V::Answers) {
    // The exception flag is masked off to show the plain function number: 0x83 shows as 3.
    M.Meaning += "; ответ ст. " + std::to_string(Answer[0]) + ", ф. " +
                 std::to_string(Answer[1] & ~modbus::ExceptionFlag);
    M.Result = "чужой ответ";
    return M;
  }
  const modbus::TFunctionInfo* F = modbus::FindFunction(Request[1]);
  // Only answers laid out with a byte count have values to list; for the others the request's own
  // text already names the address and the value or quantity.
  if (F->Answer == modbus::TAnswerLayout::ByteCount) M.Meaning += " → " + Values(*F, Answer);
  M.Meaning += "; CRC верна";
  M.Result = "OK";
  return M;
}

}  // namespace ports
