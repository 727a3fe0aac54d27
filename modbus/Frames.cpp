/*
 * Turns requests into RTU bytes and judges answers from bytes alone; the one thing kept between
 * calls is a constant CRC table. BuildRequest checks a request against its function's table row,
 * lays out the fields and finishes with PutCrc. CheckAnswer works from the sent request and the
 * bytes received so far: ShapeOfRequest gives the expected start, AnswerLengthFromStart the
 * frame's end, and CRC and echo wait until that end is in.
 */
#include "modbus/Frames.h"

#include <algorithm>
#include <cmath>

namespace modbus {

namespace {

// Runs each byte value through eight shift steps, one per bit, so that CRC16 needs one lookup per
// byte. Entry 1 comes out as 0xC0C1.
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

// Reads high byte first, so 0x01 0x2C gives 300. The caller makes sure that Index + 1 lies inside
// B.
std::uint32_t Word(TFrameView B, std::size_t Index) {
  return static_cast<std::uint32_t>(B[Index]) * 256u + B[Index + 1];
}

// Whether a whole normal answer to F repeats what Req asked, to the byte.
bool SameContent(const TFunctionInfo& F, TFrameView Req, TFrameView Ans) {
  // Byte-count and status answers carry new data, so there is nothing in the request to compare
  // them with.
  if (F.Answer != TAnswerLayout::Echo) return true;
  return std::equal(Req.begin() + 2, Req.begin() + 6, Ans.begin() + 2);
}

}  // namespace

std::uint16_t CRC16(const std::uint8_t* Data, std::size_t Length) {
  std::uint16_t Crc = 0xFFFF;
  // The CRC's low byte XORed with the next data byte picks the entry that stands for eight shifts.
  // With no data the result stays 0xFFFF.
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
  // Low byte first, the reverse of the address and quantity fields.
  Frame[Len - 2] = static_cast<std::uint8_t>(Crc & 0xFFu);
  Frame[Len - 1] = static_cast<std::uint8_t>(Crc >> 8);
}

std::size_t AnswerLengthFromStart(std::uint8_t Function, std::uint8_t Next) {
  // Tested before the table lookup, so even a code without a row gets the exception length once
  // this bit is set.
  if (Function & ExceptionFlag) return ExceptionAnswerLength;
  const TFunctionInfo* F = FindFunction(Function);
  if (F == nullptr) return 0;
  // Three bytes of header, Next data bytes and two of CRC: two registers give Next 4 and a length
  // of 9.
  if (F->Answer == TAnswerLayout::ByteCount) return 5u + Next;
  return static_cast<std::size_t>(AnswerLength(*F, 0));
}

TAnswerShape ShapeOfRequest(TFrameView Request) {
  if (Request.size() < 2) return {};
  const TFunctionInfo* F = FindFunction(Request[1]);
  if (F == nullptr) return {};
  TAnswerShape S{Request[0], F->Code, -1};
  // Ten coils give 2 bytes, 125 registers 250. A read cut off before its quantity gets 0 rather
  // than -1, so CheckAnswer still compares the count.
  if (F->Answer == TAnswerLayout::ByteCount && HasQuantity(*F))
    S.ByteCount = Request.size() >= 6 ? AnswerDataBytes(*F, static_cast<std::int32_t>(Word(Request, 4))) : 0;
  return S;
}

TAnswerCheck CheckAnswer(TFrameView Req, TFrameView Ans) {
  using V = TAnswerVerdict;
  const TFunctionInfo* F = Req.size() >= 4 ? FindFunction(Req[1]) : nullptr;
  if (F == nullptr) return {V::BadRequest, 0};
  if (Ans.empty()) return {V::Incomplete, 0};
  // The length given here is that of the other station's frame, not of the awaited answer.
  if (Ans[0] != Req[0]) return {V::OtherStation, Ans.size() >= 3 ? AnswerLengthFromStart(Ans[1], Ans[2]) : 0};
  if (Ans.size() < 3) return {V::Incomplete, 0};
  const std::size_t Length = AnswerLengthFromStart(Ans[1], Ans[2]);
  const bool Exception = Ans[1] == (F->Code | ExceptionFlag);
  if (!Exception && Ans[1] != F->Code) return {V::OtherFunction, Length};
  const TAnswerShape Shape = ShapeOfRequest(Req);
  // An exception carries its code in this byte, not a count, so it is left out of the comparison.
  if (!Exception && Shape.ByteCount >= 0 && Ans[2] != Shape.ByteCount) return {V::WrongByteCount, Length};
  if (Ans.size() < Length) return {V::Incomplete, Length};
  // Length is at least 5 here because the function has matched a row. Only the first Length bytes
  // are checked, as more may have come in.
  if (!CrcGood(Req) || !CrcGood(Ans.first(Length))) return {V::CrcBad, Length};
  // Tested after the CRC, so a damaged answer with extra bytes is reported as CrcBad.
  if (Ans.size() > Length) return {V::NotItsAnswer, Length};
  if (Exception) return {V::Exception, Length};
  return {SameContent(*F, Req, Ans) ? V::Answers : V::NotItsAnswer, Length};
}

std::uint16_t ToWord(double Value) {
  if (!std::isfinite(Value)) return 0;
  // fmod keeps the sign, so -1 stays -1 and is lifted to 65535 below. Casting an out-of-range
  // double straight to uint16_t would be undefined.
  double Low = std::fmod(std::trunc(Value), 65536.0);
  if (Low < 0) Low += 65536.0;
  return static_cast<std::uint16_t>(Low);
}

std::size_t BuildRequest(const TRequest& R, std::span<std::uint8_t> Frame, std::int32_t& AnswerLength) {
  AnswerLength = 0;
  const TFunctionInfo* F = FindFunction(R.Function);
  // The comparison refuses both a write without values and a read with some. Full room is required
  // even for short frames, so the stores below need no bounds checks.
  if (F == nullptr || F->IsWrite == R.Values.empty() || Frame.size() < MaxFrameLength) return 0;
  if (R.Station < 0 || R.Station > 0xFF) return 0;
  const bool Addressed = F->Request != TRequestLayout::Bare && F->Request != TRequestLayout::Diagnostic;
  if (Addressed && (R.Address < 0 || R.Address > 0xFFFF)) return 0;

  std::int64_t Quantity = 0;
  if (F->Request == TRequestLayout::Range) {
    Quantity = R.Quantity;
  } else if (F->Request == TRequestLayout::Coils) {
    // Quantity 10 with 8 values writes 8 coils.
    Quantity = std::min<std::int64_t>(R.Quantity, static_cast<std::int64_t>(R.Values.size()));
  } else if (F->Request == TRequestLayout::Registers) {
    // Every register needs its value: padding would write made-up data.
    if (R.Quantity < 0 || R.Values.size() < static_cast<std::size_t>(R.Quantity)) return 0;
    Quantity = R.Quantity;
  }
  // A quantity past the limit would not fit one frame (its byte count would
  // wrap); none at all is no request.
  if (HasQuantity(*F) && (Quantity < 1 || Quantity > F->MaxQuantity)) return 0;

  const auto Put16 = [&Frame](std::size_t Index, std::uint32_t Value) {
    Frame[Index] = static_cast<std::uint8_t>((Value >> 8) & 0xFFu);
    Frame[Index + 1] = static_cast<std::uint8_t>(Value & 0xFFu);
  };
  // The byte count of a coil write follows the coils sent, as a slave checks it.
  const std::size_t DataBytes =
      F->Request == TRequestLayout::Coils       ? static_cast<std::size_t>(Quantity + 7) / 8
      : F->Request == TRequestLayout::Registers ? static_cast<std::size_t>(2 * Quantity)
                                                : 0;
  // Three registers take 9 + 6 = 15 bytes. The largest writes, 123 registers or 1968 coils, take
  // 255 and still fit the room checked above.
  const std::size_t Length = F->Request == TRequestLayout::Bare ? 4 : WritesMany(*F) ? 9 + DataBytes : 8;
  // The zeros matter: coil bits are only ORed in, and the diagnostic fields and the low byte of a
  // single coil's value are not stored later.
  std::fill_n(Frame.begin(), Length, std::uint8_t{0});
  Frame[0] = static_cast<std::uint8_t>(R.Station);
  Frame[1] = F->Code;
  const auto Address = static_cast<std::uint32_t>(R.Address);
  switch (F->Request) {
    case TRequestLayout::Range:
      Put16(2, Address);
      Put16(4, static_cast<std::uint32_t>(Quantity));
      break;
    case TRequestLayout::Bare:
    case TRequestLayout::Diagnostic:  // sub-function 0, data 0
      break;
    case TRequestLayout::OneCoil:
      Put16(2, Address);
      Frame[4] = R.Values[0] != 0 ? 0xFF : 0x00;
      break;
    case TRequestLayout::OneRegister:
      Put16(2, Address);
      Put16(4, ToWord(R.Values[0]));
      break;
    case TRequestLayout::Coils:
    case TRequestLayout::Registers:
      Put16(2, Address);
      Put16(4, static_cast<std::uint32_t>(Quantity));
      Frame[6] = static_cast<std::uint8_t>(DataBytes);
      // Coil k goes to bit k % 8 of byte 7 + k / 8, so coil 10 is bit 2 of byte 8.
      for (std::size_t k = 0; k < static_cast<std::size_t>(Quantity); ++k) {
        const double V = R.Values[k];
        if (F->Request == TRequestLayout::Registers)
          Put16(7 + 2 * k, ToWord(V));
        else if (V != 0)
          Frame[7 + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
      }
      break;
  }
  PutCrc(Frame.first(Length));
  // The qualified name is needed because the parameter hides the function. Refusals return earlier
  // and leave the 0 set at the start.
  AnswerLength = modbus::AnswerLength(*F, static_cast<std::int32_t>(Quantity));
  return Length;
}

// A refused request, such as one for 0 or 126 registers, comes back as eight zero bytes, and so
// does function 7, whose frame has four.
std::array<std::uint8_t, 8> ReadRequest(std::uint8_t Station, std::uint8_t Function, std::uint16_t Address,
                                        std::uint16_t Quantity) {
  std::array<std::uint8_t, MaxFrameLength> Frame{};
  std::int32_t AnswerLength = 0;
  std::array<std::uint8_t, 8> R{};
  if (BuildRequest({Station, Function, Address, Quantity, {}}, Frame, AnswerLength) == R.size())
    std::copy_n(Frame.begin(), R.size(), R.begin());
  return R;
}

// Codes 7 and 8 have table rows but no name here, so null does not mean that FindFunction lacks
// the code.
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
