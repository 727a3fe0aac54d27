#include "modbus/RTUFrames.h"

#include <algorithm>
#include <cmath>

#include "modbus/CRC16.h"

namespace modbus {

namespace {

std::uint8_t At(const BYTES& B, std::size_t Index) { return Index < B.Length() ? B[Index] : 0; }

std::uint32_t Word(const BYTES& B, std::size_t Index) {
  return static_cast<std::uint32_t>(At(B, Index)) * 256u + At(B, Index + 1);
}

void Put16(BYTES& Frame, std::size_t Index, std::uint32_t Value) {
  Frame[Index] = static_cast<std::uint8_t>((Value >> 8) & 0xFFu);
  Frame[Index + 1] = static_cast<std::uint8_t>(Value & 0xFFu);
}

// A frame of Length bytes: station and function code in front, two spare
// bytes at the end for the CRC.
BYTES NewFrame(std::size_t Length, const TTagRec& TagRec, std::uint8_t Function) {
  BYTES Frame(Length);
  Frame[0] = static_cast<std::uint8_t>(TagRec.Station & 0xFF);
  Frame[1] = Function;
  return Frame;
}

std::int32_t BitBytes(std::int32_t Bits) { return Bits / 8 + (Bits % 8 != 0 ? 1 : 0); }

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

TDataArea AreaOfRead(std::uint8_t Function) {
  switch (Function) {
    case 1:
      return TDataArea::OutPuts;
    case 2:
      return TDataArea::Inputs;
    case 3:
      return TDataArea::Registers;
    case 4:
      return TDataArea::AnalogReg;
    default:
      return TDataArea::None;
  }
}

}  // namespace

std::uint16_t ToWord(double Value) {
  if (!std::isfinite(Value)) return 0;
  double Low = std::fmod(std::trunc(Value), 65536.0);
  if (Low < 0) Low += 65536.0;
  return static_cast<std::uint16_t>(Low);
}

BYTES EncodeRequest(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen) {
  ResultLen = 0;
  const bool IsWrite = !Values.empty();
  const std::int32_t Function = IsWrite ? TagRec.WriteFunction : TagRec.ReadFunction;
  // Sizes travel as 16-bit fields; anything else cannot be asked for.
  if (TagRec.Size < 0 || TagRec.Size > 0xFFFF) return BYTES();
  const std::int32_t Size = TagRec.Size;
  // The same for the station byte and the address field: cutting a value
  // down to fit would ask another device or register (station 256 would be a
  // broadcast), and its answer would pass for the one asked for.
  if (TagRec.Station < 0 || TagRec.Station > 0xFF) return BYTES();
  const bool Multiple = IsWrite && (Function == 15 || Function == 16);
  const std::int64_t FirstAddress =
      static_cast<std::int64_t>(TagRec.Address) + (Multiple ? static_cast<std::int64_t>(TagRec.OffSet) : 0);
  const bool Addressed = IsWrite ? Function == 5 || Function == 6 || Multiple : Function >= 1 && Function <= 4;
  if (Addressed && (FirstAddress < 0 || FirstAddress > 0xFFFF)) return BYTES();

  if (!IsWrite) {
    switch (Function) {
      case 1:
      case 2:
      case 3:
      case 4: {
        BYTES Frame = NewFrame(8, TagRec, static_cast<std::uint8_t>(Function));
        Put16(Frame, 2, static_cast<std::uint32_t>(TagRec.Address));
        Put16(Frame, 4, static_cast<std::uint32_t>(Size));
        WriteCRC16(Frame);
        ResultLen = Function <= 2 ? 5 + BitBytes(Size) : 5 + 2 * Size;
        return Frame;
      }
      case 7: {
        BYTES Frame = NewFrame(4, TagRec, 7);
        WriteCRC16(Frame);
        ResultLen = 5;
        return Frame;
      }
      case 8: {
        BYTES Frame = NewFrame(8, TagRec, 8);  // sub-function 0, data 0
        WriteCRC16(Frame);
        ResultLen = 8;
        return Frame;
      }
      default:
        return BYTES();
    }
  }

  switch (Function) {
    case 5: {
      BYTES Frame = NewFrame(8, TagRec, 5);
      Put16(Frame, 2, static_cast<std::uint32_t>(TagRec.Address));
      Frame[4] = Values[0] != 0 ? 0xFF : 0x00;
      WriteCRC16(Frame);
      ResultLen = 8;
      return Frame;
    }
    case 6: {
      BYTES Frame = NewFrame(8, TagRec, 6);
      Put16(Frame, 2, static_cast<std::uint32_t>(TagRec.Address));
      Put16(Frame, 4, ToWord(Values[0]));
      WriteCRC16(Frame);
      ResultLen = 8;
      return Frame;
    }
    case 15: {
      const std::int32_t B = BitBytes(Size);
      const std::int32_t Q = std::min<std::int32_t>(Size, static_cast<std::int32_t>(Values.size()));
      BYTES Frame = NewFrame(static_cast<std::size_t>(9 + B), TagRec, 15);
      Put16(Frame, 2, static_cast<std::uint32_t>(TagRec.Address + TagRec.OffSet));
      Put16(Frame, 4, static_cast<std::uint32_t>(Q));
      Frame[6] = static_cast<std::uint8_t>(B & 0xFF);
      for (std::int32_t k = 0; k < Q; ++k)
        if (Values[static_cast<std::size_t>(k)] != 0) Frame[7 + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
      WriteCRC16(Frame);
      ResultLen = 8;
      return Frame;
    }
    case 16: {
      // Every register needs its value: padding would write made-up data.
      if (Values.size() < static_cast<std::size_t>(Size)) return BYTES();
      BYTES Frame = NewFrame(static_cast<std::size_t>(9 + 2 * Size), TagRec, 16);
      Put16(Frame, 2, static_cast<std::uint32_t>(TagRec.Address + TagRec.OffSet));
      Put16(Frame, 4, static_cast<std::uint32_t>(Size));
      Frame[6] = static_cast<std::uint8_t>((2 * Size) & 0xFF);
      for (std::int32_t i = 0; i < Size; ++i) Put16(Frame, static_cast<std::size_t>(7 + 2 * i), ToWord(Values[static_cast<std::size_t>(i)]));
      WriteCRC16(Frame);
      ResultLen = 8;
      return Frame;
    }
    default:
      return BYTES();
  }
}

std::int32_t RemainingBytes(const BYTES& Buffer, int FuncByteOffset) {
  if (Buffer.Length() < 3 || FuncByteOffset < 0 || static_cast<std::size_t>(FuncByteOffset) + 1 >= Buffer.Length()) return 255;
  const std::uint8_t f = Buffer[static_cast<std::size_t>(FuncByteOffset)];
  if (f & 0x80u) return 2;
  switch (f) {
    case 1:
    case 2:
    case 3:
    case 4:
      return Buffer[static_cast<std::size_t>(FuncByteOffset) + 1] + 2;
    case 5:
    case 6:
    case 15:
    case 16:
      return 5;
    case 7:
      return 2;
    case 8:
      return 5;
    default:
      return 255;
  }
}

TProtocolIOResult DecodeAnswer(const TIOPacket& Pkg, TArrayOfDouble& Values, TAnswerEffect& Effect) {
  Values.clear();
  Effect = TAnswerEffect();
  const BYTES& Req = Pkg.BufferToWrite;
  const BYTES& Ans = Pkg.BufferToRead;

  TProtocolIOResult Result = FromPort(Pkg.WriteIOResult);
  if (Result == ioOk) Result = FromPort(Pkg.ReadIOResult);
  if (Req.Empty() || Ans.Empty()) return ioDriverError;
  if (Result == ioOk && Ans[0] != Req[0]) Result = ioCommError;
  if (Result == ioOk && (!CheckCRC16(Req) || !CheckCRC16(Ans))) return ioCommError;

  const std::uint32_t Start = Word(Req, 2);
  const std::uint32_t Count = Word(Req, 4);
  const bool Ok = Result == ioOk;
  // Data bytes of the answer: what its byte count announces, as far as the
  // frame (less station, function, count and CRC) really holds them.
  const std::size_t DataBytes =
      Ans.Length() >= 5 ? std::min<std::size_t>(At(Ans, 2), Ans.Length() - 5) : 0;

  auto Store = [&](TDataArea Area, std::uint32_t ACount) {
    Effect.Area = Area;
    Effect.Start = Start;
    Effect.Count = ACount;
    Effect.Action = Ok ? TAnswerEffect::aSetValues : TAnswerEffect::aSetFault;
  };

  switch (At(Ans, 1)) {
    case 1:
    case 2:
      if (Ok) {
        Values.assign(Count, 0.0);
        for (std::size_t k = 0; k < Count && k / 8 < DataBytes; ++k)
          Values[k] = (Ans[3 + k / 8] >> (k % 8)) & 1u;
      }
      Store(At(Req, 1) == 1 ? TDataArea::OutPuts : TDataArea::Inputs, Count);
      break;
    case 3:
    case 4:
      if (Ok) {
        Values.assign(Count, 0.0);
        for (std::size_t k = 0; k < Count && k < DataBytes / 2; ++k) Values[k] = Word(Ans, 3 + 2 * k);
      }
      Store(At(Req, 1) == 3 ? TDataArea::Registers : TDataArea::AnalogReg, Count);
      break;
    case 5:
      if (Ok) Values.assign(1, (At(Req, 4) != 0 || At(Req, 5) != 0) ? 1.0 : 0.0);
      Store(TDataArea::OutPuts, 1);
      break;
    case 6:
      if (Ok) Values.assign(1, Word(Req, 4));
      Store(TDataArea::Registers, 1);
      break;
    case 15:
      if (Ok) {
        Values.assign(Count, 0.0);
        for (std::size_t k = 0; k < Count; ++k) Values[k] = (At(Req, 7 + k / 8) >> (k % 8)) & 1u;
      }
      Store(TDataArea::OutPuts, Count);
      break;
    case 16:
      if (Ok) {
        Values.assign(Count, 0.0);
        for (std::size_t k = 0; k < Count; ++k) Values[k] = Word(Req, 7 + 2 * k);
      }
      Store(TDataArea::Registers, Count);
      break;
    case 7:
      Effect.Action = TAnswerEffect::aStatus07;
      Effect.Area = TDataArea::Status07;
      if (Ok) Effect.Status = At(Ans, 2);
      break;
    default: {
      // Exception answers (and codes this driver never asks for).
      const std::uint8_t Code = At(Ans, 2);
      if (Code == 1)
        Result = ioIllegalFunction;
      else if (Code == 2)
        Result = ioIllegalRegAddress;
      else if (Code == 3)
        Result = ioIllegalValue;
      else if (Code >= 4 && Code <= 8)
        Result = ioPLCError;
      const TDataArea Area = AreaOfRead(At(Req, 1));
      if (Area != TDataArea::None) {
        Effect.Action = TAnswerEffect::aSetFault;
        Effect.Area = Area;
        Effect.Start = Start;
        Effect.Count = Count;
      }
      break;
    }
  }
  return Result;
}

}  // namespace modbus
