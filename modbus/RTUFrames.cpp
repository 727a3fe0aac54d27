#include "modbus/RTUFrames.h"

#include <algorithm>
#include <cmath>

namespace modbus {

namespace {

std::uint8_t At(const BYTES& B, std::size_t Index) { return Index < B.Length() ? B[Index] : 0; }

std::uint32_t Word(const BYTES& B, std::size_t Index) {
  return static_cast<std::uint32_t>(At(B, Index)) * 256u + At(B, Index + 1);
}

// A port result as a protocol result; ioOk for iorOK.
TProtocolIOResult FromPort(TIOResult Result) {
  switch (Result) {
    case iorOK:
      return ioOk;
    case iorTimeOut:
      return ioTimeOut;
    case iorPortError:
      return ioCommError;
    case iorNotReady:
    case iorNone:
    default:
      return ioDriverError;
  }
}

// Codes 1 to 3 have a result of their own; every other code is the device's
// own failure, never a success.
TProtocolIOResult ExceptionResult(std::uint8_t Code) {
  switch (Code) {
    case 1:
      return ioIllegalFunction;
    case 2:
      return ioIllegalRegAddress;
    case 3:
      return ioIllegalValue;
    default:
      return ioPLCError;
  }
}

// The values a confirmed exchange carries: read from the answer, or for a
// write the values just written, taken from the request.
void ValuesOf(const TFunctionInfo& F, const BYTES& Req, const BYTES& Ans, std::uint32_t Count,
              TArrayOfDouble& Values) {
  const bool Bits = F.Items == TItemKind::Bit;
  switch (F.Request) {
    case TRequestLayout::Range:
    case TRequestLayout::Coils:
    case TRequestLayout::Registers: {
      const BYTES& From = F.Request == TRequestLayout::Range ? Ans : Req;
      const std::size_t Data = F.Request == TRequestLayout::Range ? 3 : 7;
      Values.assign(Count, 0.0);
      for (std::size_t k = 0; k < Count; ++k)
        Values[k] = Bits ? (At(From, Data + k / 8) >> (k % 8)) & 1u : Word(From, Data + 2 * k);
      break;
    }
    case TRequestLayout::OneCoil:
      Values.assign(1, (At(Req, 4) != 0 || At(Req, 5) != 0) ? 1.0 : 0.0);
      break;
    case TRequestLayout::OneRegister:
      Values.assign(1, Word(Req, 4));
      break;
    case TRequestLayout::Bare:
    case TRequestLayout::Diagnostic:
      break;
  }
}

// No request: no frame, not even the bytes of an earlier one.
void NoFrame(BYTES& Frame) { Frame = BYTES(); }

}  // namespace

void EncodeRequest(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen,
                   BYTES& Frame) {
  const bool IsWrite = !Values.empty();
  const TFunctionInfo* F = FindFunction(IsWrite ? TagRec.WriteFunction : TagRec.ReadFunction);
  TRequest R;
  R.Station = TagRec.Station;
  R.Function = IsWrite ? TagRec.WriteFunction : TagRec.ReadFunction;
  // A write of many starts at the tag's own item of its block.
  R.Address = static_cast<std::int64_t>(TagRec.Address) +
              (F != nullptr && WritesMany(*F) ? static_cast<std::int64_t>(TagRec.OffSet) : 0);
  R.Quantity = TagRec.Size;
  R.Values = Values;
  std::array<std::uint8_t, MaxFrameLength> Built;
  const std::size_t Length = BuildRequest(R, Built, ResultLen);
  if (Length == 0) return NoFrame(Frame);
  // Every byte is the new frame's, also in a buffer used before.
  Frame.SetLength(Length);
  std::copy_n(Built.begin(), Length, Frame.Data());
}

BYTES EncodeRequest(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen) {
  BYTES Frame;
  EncodeRequest(TagRec, Values, ResultLen, Frame);
  return Frame;
}

void RequestedItems(const TFunctionInfo& F, const BYTES& Req, std::uint32_t& Start, std::uint32_t& Count,
                    int FuncByteOffset) {
  const std::size_t Fn = static_cast<std::size_t>(std::max(FuncByteOffset, 0));
  Start = Word(Req, Fn + 1);
  Count = HasQuantity(F) ? Word(Req, Fn + 3) : 1;
}

std::int32_t RemainingBytes(const BYTES& Buffer, int FuncByteOffset) {
  if (Buffer.Length() < 3 || FuncByteOffset < 0 ||
      static_cast<std::size_t>(FuncByteOffset) + 1 >= Buffer.Length())
    return 255;
  const std::size_t Fn = static_cast<std::size_t>(FuncByteOffset);
  // Three bytes are in: station, function code and one more.
  const std::size_t Whole = AnswerLengthFromStart(Buffer[Fn], Buffer[Fn + 1]);
  return Whole == 0 ? 255 : static_cast<std::int32_t>(Whole) - 3;
}

TProtocolIOResult DecodeAnswer(const TIOPacket& Pkg, TArrayOfDouble& Values, TAnswerEffect& Effect) {
  Values.clear();
  Effect = TAnswerEffect();
  const BYTES& Req = Pkg.BufferToWrite;
  const BYTES& Ans = Pkg.BufferToRead;

  TProtocolIOResult Result = FromPort(Pkg.WriteIOResult);
  if (Result == ioOk) Result = FromPort(Pkg.ReadIOResult);
  if (Req.Empty() || Ans.Empty()) return ioDriverError;
  const TFunctionInfo* F = FindFunction(At(Req, 1));
  if (F == nullptr || Req.Length() < 4) return ioDriverError;

  bool Exception = false;
  if (Result == ioOk) {
    const TAnswerCheck Check = CheckAnswer(View(Req), View(Ans));
    switch (Check.Verdict) {
      case TAnswerVerdict::Answers:
        break;
      case TAnswerVerdict::Exception:
        Exception = true;
        Result = ExceptionResult(Ans[2]);
        break;
      case TAnswerVerdict::BadRequest:
        return ioDriverError;
      case TAnswerVerdict::CrcBad:
      case TAnswerVerdict::Incomplete:
        // Nothing in it can be trusted, not even which items it concerns.
        return ioCommError;
      case TAnswerVerdict::OtherStation:
      case TAnswerVerdict::OtherFunction:
      case TAnswerVerdict::WrongByteCount:
      case TAnswerVerdict::NotItsAnswer:
        // Not an answer to this request, whatever it carries.
        Result = ioCommError;
        break;
    }
  }

  if (F->Area == TDataArea::Status07) {
    Effect.Action = TAnswerEffect::aStatus07;
    Effect.Area = TDataArea::Status07;
    if (Result == ioOk) Effect.Status = At(Ans, 2);
    return Result;
  }
  if (F->Area == TDataArea::None) return Result;
  // An exception to a write leaves the cache's read status alone.
  if (Exception && F->IsWrite) return Result;

  Effect.Area = F->Area;
  RequestedItems(*F, Req, Effect.Start, Effect.Count);
  if (Result == ioOk) {
    ValuesOf(*F, Req, Ans, Effect.Count, Values);
    Effect.Action = TAnswerEffect::aSetValues;
  } else {
    Effect.Action = TAnswerEffect::aSetFault;
  }
  return Result;
}

}  // namespace modbus
