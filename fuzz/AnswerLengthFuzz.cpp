// The answer-length rule: how much of an answer is still to come once its
// first bytes are in, and the strict check of a whole answer against its
// request.
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "modbus/CRC16.h"
#include "modbus/FunctionTable.h"
#include "modbus/RTUFrames.h"

namespace {

const std::uint8_t Codes[] = {1, 2, 3, 4, 5, 6, 7, 8, 15, 16};

BYTES Bytes(const std::uint8_t* Data, std::size_t Size) {
  BYTES B(Size);
  for (std::size_t I = 0; I < Size; ++I) B[I] = Data[I];
  return B;
}

TProtocolIOResult Decode(const BYTES& Req, const BYTES& Ans, TArrayOfDouble& Values) {
  TIOPacket Pkg;
  Pkg.BufferToWrite = Req;
  Pkg.ToWrite = Pkg.Written = static_cast<std::uint32_t>(Req.Length());
  Pkg.BufferToRead = Ans;
  Pkg.ToRead = Pkg.Received = static_cast<std::uint32_t>(Ans.Length());
  modbus::TAnswerEffect Effect;
  return modbus::DecodeAnswer(Pkg, Values, Effect);
}

// The normal answer to Req, with Fill for its data bytes.
BYTES GoodAnswer(const modbus::TFunctionInfo& F, const BYTES& Req, std::int32_t Quantity, std::uint8_t Fill) {
  std::vector<std::uint8_t> A{Req[0], Req[1]};
  switch (F.Answer) {
    case modbus::TAnswerLayout::ByteCount:
      A.push_back(static_cast<std::uint8_t>(modbus::AnswerDataBytes(F, Quantity)));
      A.insert(A.end(), static_cast<std::size_t>(modbus::AnswerDataBytes(F, Quantity)), Fill);
      break;
    case modbus::TAnswerLayout::Echo:
      A.insert(A.end(), Req.Data() + 2, Req.Data() + 6);
      break;
    case modbus::TAnswerLayout::StatusByte:
      A.push_back(Fill);
      break;
  }
  A.resize(A.size() + 2);
  BYTES Ans(A);
  WriteCRC16(Ans);
  return Ans;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  fuzz::TFuzzInput In(Data, Size);

  // Arbitrary first bytes: the rule never reads past them and never asks for
  // a negative count.
  const int Offset = In.Byte() % 4;
  const BYTES Head = Bytes(In.Rest(), In.RestSize() < 8 ? In.RestSize() : 8);
  FUZZ_CHECK(modbus::RemainingBytes(Head, Offset) >= 0);

  // A request this master builds, and its answers.
  const modbus::TFunctionInfo* F = modbus::FindFunction(Codes[In.Byte() % sizeof Codes]);
  FUZZ_CHECK(F != nullptr);
  TTagRec Rec;
  Rec.Station = 1 + In.Byte() % 247;
  Rec.Address = In.Word();
  const std::int32_t Max = modbus::HasQuantity(*F) ? F->MaxQuantity : 1;
  Rec.Size = 1 + In.Word() % Max;
  TArrayOfDouble Values;
  if (F->IsWrite) {
    Rec.WriteFunction = F->Code;
    for (std::int32_t I = 0; I < Rec.Size; ++I) Values.push_back(In.Byte() & 1);
  } else {
    Rec.ReadFunction = F->Code;
  }
  std::int32_t ResultLen = 0;
  const BYTES Req = modbus::EncodeRequest(Rec, Values, ResultLen);
  if (Req.Empty()) return 0;
  FUZZ_CHECK(CheckCRC16(Req));
  const std::int32_t Quantity =
      modbus::HasQuantity(*F) ? static_cast<std::int32_t>(Req[4] * 256 + Req[5]) : 0;
  FUZZ_CHECK(ResultLen == modbus::AnswerLength(*F, Quantity));

  // The well-formed answer: its first three bytes tell the rest, and it
  // passes the strict check.
  const std::uint8_t Fill = In.Byte();
  const BYTES Good = GoodAnswer(*F, Req, Quantity, Fill);
  FUZZ_CHECK(static_cast<std::int32_t>(Good.Length()) == ResultLen);
  FUZZ_CHECK(3 + modbus::RemainingBytes(Bytes(Good.Data(), 3)) == ResultLen);
  TArrayOfDouble Got;
  FUZZ_CHECK(Decode(Req, Good, Got) == ioOk);

  // An exception answer is five bytes whatever the function.
  BYTES Exc{Req[0], static_cast<std::uint8_t>(F->Code | modbus::ExceptionFlag), Fill, 0, 0};
  WriteCRC16(Exc);
  FUZZ_CHECK(3 + modbus::RemainingBytes(Bytes(Exc.Data(), 3)) == modbus::ExceptionAnswerLength);
  FUZZ_CHECK(Decode(Req, Exc, Got) != ioOk);

  // Arbitrary bytes as the answer: accepted only when they are exactly an
  // answer to this request.
  const BYTES Ans = Bytes(In.Rest(), In.RestSize());
  if (Ans.Empty()) return 0;
  if (Decode(Req, Ans, Got) == ioOk) {
    FUZZ_CHECK(static_cast<std::int32_t>(Ans.Length()) == ResultLen);
    FUZZ_CHECK(CheckCRC16(Ans));
    FUZZ_CHECK(Ans[0] == Req[0] && Ans[1] == Req[1]);
    if (Ans.Length() >= 3) FUZZ_CHECK(3 + modbus::RemainingBytes(Bytes(Ans.Data(), 3)) == ResultLen);
  }
  return 0;
}
