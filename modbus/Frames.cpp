#include "modbus/Frames.h"

#include <algorithm>

namespace modbus {

namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> Table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t Crc = static_cast<std::uint16_t>(i);
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = (Crc & 1u) ? static_cast<std::uint16_t>((Crc >> 1) ^ 0xA001u)
                       : static_cast<std::uint16_t>(Crc >> 1);
    Table[i] = Crc;
  }
  return Table;
}

constexpr std::array<std::uint16_t, 256> CrcTable = MakeTable();

std::uint32_t Word(TFrameView B, std::size_t Index) {
  return static_cast<std::uint32_t>(B[Index]) * 256u + B[Index + 1];
}

// Whether a whole normal answer to F repeats what Req asked, to the byte.
bool SameContent(const TFunctionInfo& F, TFrameView Req, TFrameView Ans) {
  if (F.Answer != TAnswerLayout::Echo) return true;
  return std::equal(Req.begin() + 2, Req.begin() + 6, Ans.begin() + 2);
}

}  // namespace

std::uint16_t CRC16(const std::uint8_t* Data, std::size_t Length) {
  std::uint16_t Crc = 0xFFFF;
  for (std::size_t i = 0; i < Length; ++i)
    Crc = static_cast<std::uint16_t>((Crc >> 8) ^ CrcTable[(Crc ^ Data[i]) & 0xFFu]);
  return Crc;
}

bool CrcGood(TFrameView Frame) {
  const std::size_t Len = Frame.size();
  if (Len < 2) return false;
  const std::uint16_t Crc = CRC16(Frame.data(), Len - 2);
  return Frame[Len - 2] == (Crc & 0xFFu) && Frame[Len - 1] == (Crc >> 8);
}

void PutCrc(std::span<std::uint8_t> Frame) {
  const std::size_t Len = Frame.size();
  if (Len < 2) return;
  const std::uint16_t Crc = CRC16(Frame.data(), Len - 2);
  Frame[Len - 2] = static_cast<std::uint8_t>(Crc & 0xFFu);
  Frame[Len - 1] = static_cast<std::uint8_t>(Crc >> 8);
}

std::size_t AnswerLengthFromStart(std::uint8_t Function, std::uint8_t Next) {
  if (Function & ExceptionFlag) return ExceptionAnswerLength;
  const TFunctionInfo* F = FindFunction(Function);
  if (F == nullptr) return 0;
  if (F->Answer == TAnswerLayout::ByteCount) return 5u + Next;
  return static_cast<std::size_t>(AnswerLength(*F, 0));
}

TAnswerShape ShapeOfRequest(TFrameView Request) {
  if (Request.size() < 2) return {};
  const TFunctionInfo* F = FindFunction(Request[1]);
  if (F == nullptr) return {};
  TAnswerShape S{Request[0], F->Code, -1};
  if (F->Answer == TAnswerLayout::ByteCount && HasQuantity(*F))
    S.ByteCount = Request.size() >= 6 ? AnswerDataBytes(*F, static_cast<std::int32_t>(Word(Request, 4))) : 0;
  return S;
}

TAnswerCheck CheckAnswer(TFrameView Req, TFrameView Ans) {
  using V = TAnswerVerdict;
  const TFunctionInfo* F = Req.size() >= 4 ? FindFunction(Req[1]) : nullptr;
  if (F == nullptr) return {V::BadRequest, 0};
  if (Ans.empty()) return {V::Incomplete, 0};
  if (Ans[0] != Req[0]) return {V::OtherStation, Ans.size() >= 3 ? AnswerLengthFromStart(Ans[1], Ans[2]) : 0};
  if (Ans.size() < 3) return {V::Incomplete, 0};
  const std::size_t Length = AnswerLengthFromStart(Ans[1], Ans[2]);
  const bool Exception = Ans[1] == (F->Code | ExceptionFlag);
  if (!Exception && Ans[1] != F->Code) return {V::OtherFunction, Length};
  const TAnswerShape Shape = ShapeOfRequest(Req);
  if (!Exception && Shape.ByteCount >= 0 && Ans[2] != Shape.ByteCount) return {V::WrongByteCount, Length};
  if (Ans.size() < Length) return {V::Incomplete, Length};
  if (!CrcGood(Req) || !CrcGood(Ans.first(Length))) return {V::CrcBad, Length};
  if (Ans.size() > Length) return {V::NotItsAnswer, Length};
  if (Exception) return {V::Exception, Length};
  return {SameContent(*F, Req, Ans) ? V::Answers : V::NotItsAnswer, Length};
}

std::array<std::uint8_t, 8> ReadRequest(std::uint8_t Station, std::uint8_t Function, std::uint16_t Address,
                                        std::uint16_t Quantity) {
  std::array<std::uint8_t, 8> R{Station,
                                Function,
                                static_cast<std::uint8_t>(Address >> 8),
                                static_cast<std::uint8_t>(Address & 0xFFu),
                                static_cast<std::uint8_t>(Quantity >> 8),
                                static_cast<std::uint8_t>(Quantity & 0xFFu)};
  PutCrc(R);
  return R;
}

const char* FunctionName(std::int32_t Function) {
  switch (Function) {
    case fcReadCoils:
      return "чтение катушек";
    case fcReadDiscreteInputs:
      return "чтение входов";
    case fcReadHoldingRegisters:
      return "чтение регистров";
    case fcReadInputRegisters:
      return "чтение входных регистров";
    case fcWriteSingleCoil:
      return "запись катушки";
    case fcWriteSingleRegister:
      return "запись регистра";
    case fcWriteMultipleCoils:
      return "запись катушек";
    case fcWriteMultipleRegisters:
      return "запись регистров";
    default:
      return nullptr;
  }
}

const char* ExceptionName(std::int32_t Code) {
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
      return nullptr;
  }
}

}  // namespace modbus
