// The answer-length rule: how much of an answer is still to come once its
// first bytes are in, and the strict check of a whole answer against its
// request.
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "modbus/FunctionTable.h"
#include "modbus/RTUFrames.h"
#include "tests/common/WireAnswer.h"
#include "tests/common/WireCRC.h"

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

// The normal answer to Req, with Fill for its data bytes, laid out from the
// line's rules rather than the stack's table.
BYTES GoodAnswer(const BYTES& Req, unsigned Quantity, std::uint8_t Fill) {
  const std::uint8_t Code = Req[1];
  std::vector<std::uint8_t> A{Req[0], Code};
  const int Data = testsupport::WireAnswerDataBytes(Code, Quantity);
  if (Data >= 0) {
    A.push_back(static_cast<std::uint8_t>(Data));
    A.insert(A.end(), static_cast<std::size_t>(Data), Fill);
  } else if (Code == 7) {
    A.push_back(Fill);
  } else {
    A.insert(A.end(), Req.Data() + 2, Req.Data() + 6);
  }
  return BYTES(testsupport::WithWireCRC(A));
}

bool CRCGood(const BYTES& Frame) { return testsupport::WireCRCGood(Frame.ToVector()); }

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
  FUZZ_CHECK(CRCGood(Req));
  FUZZ_CHECK(Req[1] == F->Code);
  const unsigned Quantity = testsupport::WireHasQuantity(F->Code) ? Req[4] * 256u + Req[5] : 0;
  FUZZ_CHECK(ResultLen == testsupport::WireAnswerLength(F->Code, Quantity));

  // The well-formed answer: its first three bytes tell the rest, and it
  // passes the strict check.
  const std::uint8_t Fill = In.Byte();
  const BYTES Good = GoodAnswer(Req, Quantity, Fill);
  FUZZ_CHECK(static_cast<std::int32_t>(Good.Length()) == ResultLen);
  FUZZ_CHECK(3 + modbus::RemainingBytes(Bytes(Good.Data(), 3)) == ResultLen);
  TArrayOfDouble Got;
  FUZZ_CHECK(Decode(Req, Good, Got) == ioOk);

  // An exception answer is five bytes whatever the function.
  const BYTES Exc(testsupport::WithWireCRC({Req[0], static_cast<std::uint8_t>(F->Code | 0x80), Fill}));
  FUZZ_CHECK(3 + modbus::RemainingBytes(Bytes(Exc.Data(), 3)) == 5);
  FUZZ_CHECK(Decode(Req, Exc, Got) != ioOk);

  // Arbitrary bytes as the answer: accepted only when they are exactly an
  // answer to this request.
  const BYTES Ans = Bytes(In.Rest(), In.RestSize());
  if (Ans.Empty()) return 0;
  if (Decode(Req, Ans, Got) == ioOk) {
    FUZZ_CHECK(static_cast<std::int32_t>(Ans.Length()) == ResultLen);
    FUZZ_CHECK(CRCGood(Ans));
    FUZZ_CHECK(Ans[0] == Req[0] && Ans[1] == Req[1]);
    if (Ans.Length() >= 3) FUZZ_CHECK(3 + modbus::RemainingBytes(Bytes(Ans.Data(), 3)) == ResultLen);
  }
  return 0;
}
