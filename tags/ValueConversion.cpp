// TPLCTag: conversion between protocol words and tag values.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/FloatMask.h"
#include "tags/PLCTag.h"
#include "tags/WordSpan.h"

namespace {

using TBuffer = std::vector<std::uint8_t>;

// Bytes of one protocol element; 0 for bits, which share bytes.
std::size_t ProtocolWidth(TProtocolTagType Type) {
  switch (Type) {
    case ptBit:
      return 0;
    case ptShortInt:
    case ptByte:
      return 1;
    case ptSmallInt:
    case ptWord:
      return 2;
    case ptLongInt:
    case ptDWord:
    case ptFloat:
      return 4;
    case ptInt64:
    case ptQWord:
    case ptDouble:
      return 8;
  }
  return 0;
}

// Bytes of one tag value; 0 for the types that have no conversion.
std::size_t TagWidth(TTagType Type) {
  switch (Type) {
    case pttShortInt:
    case pttByte:
      return 1;
    case pttSmallInt:
    case pttWord:
      return 2;
    case pttLongInt:
    case pttDWord:
    case pttFloat:
      return 4;
    case pttDouble:
      return 8;
    case pttDefault:
    case pttInt64:
    case pttQWord:
      break;
  }
  return 0;
}

// Truncates toward zero; a NaN gives 0 and what lies outside the signed
// 64-bit range the nearest end of it, so that the low bits are defined.
std::uint64_t IntegerBits(double Value) {
  if (std::isnan(Value)) return 0;
  if (Value >= 9223372036854775807.0)
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (Value <= -9223372036854775808.0)
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::trunc(Value)));
}

// Nearest single; beyond its range the signed infinity.
std::uint32_t SingleBits(double Value) {
  float F;
  if (std::isfinite(Value) && std::fabs(Value) > FLT_MAX)
    F = Value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  else
    F = static_cast<float>(Value);
  std::uint32_t Bits;
  std::memcpy(&Bits, &F, sizeof Bits);
  return Bits;
}

std::uint64_t DoubleBits(double Value) {
  std::uint64_t Bits;
  std::memcpy(&Bits, &Value, sizeof Bits);
  return Bits;
}

double FromSingleBits(std::uint32_t Bits) {
  float F;
  std::memcpy(&F, &Bits, sizeof F);
  return static_cast<double>(F);
}

double FromDoubleBits(std::uint64_t Bits) {
  double D;
  std::memcpy(&D, &Bits, sizeof D);
  return D;
}

// A NaN or an infinity passes on; it must not trap wherever it goes next.
double PassSpecial(double Value) {
  if (!std::isfinite(Value)) platform::MaskFloatExceptions();
  return Value;
}

// Little-endian element access with a byte-index mask: byte j of the element
// at Pos lives at Pos + (j XOR Mask).
std::uint64_t Get(const TBuffer& Buf, std::size_t Pos, std::size_t Width, std::size_t Mask) {
  std::uint64_t V = 0;
  for (std::size_t J = 0; J < Width; ++J) V |= static_cast<std::uint64_t>(Buf[Pos + (J ^ Mask)]) << (8 * J);
  return V;
}

void Put(TBuffer& Buf, std::size_t Pos, std::size_t Width, std::size_t Mask, std::uint64_t V) {
  for (std::size_t J = 0; J < Width; ++J) Buf[Pos + (J ^ Mask)] = static_cast<std::uint8_t>(V >> (8 * J));
}

std::uint64_t ProtocolBits(TProtocolTagType Type, double Value) {
  switch (Type) {
    case ptFloat:
      return SingleBits(Value);
    case ptInt64:
    case ptQWord:
    case ptDouble:
      return DoubleBits(Value);
    default:
      return IntegerBits(Value);
  }
}

// Packs protocol values into the buffer (bits: whole groups of eight only).
void Pack(TBuffer& Buf, TProtocolTagType Type, const double* Values, std::size_t Count) {
  if (Type == ptBit) {
    for (std::size_t I = 0; I < (Count / 8) * 8; ++I)
      if (Values[I] != 0) Buf[I / 8] |= static_cast<std::uint8_t>(1u << (I % 8));
    return;
  }
  const std::size_t W = ProtocolWidth(Type);
  for (std::size_t I = 0; I < Count; ++I) Put(Buf, I * W, W, 0, ProtocolBits(Type, Values[I]));
}

template <class T>
double Signed(std::uint64_t Bits) {
  return static_cast<double>(static_cast<T>(Bits));
}

TArrayOfDouble Unpack(const TBuffer& Buf, TProtocolTagType Type) {
  TArrayOfDouble Out;
  if (Type == ptBit) {
    Out.reserve(Buf.size() * 8);
    for (std::uint8_t Byte : Buf)
      for (int B = 0; B < 8; ++B) Out.push_back((Byte >> B) & 1 ? 1.0 : 0.0);
    return Out;
  }
  const std::size_t W = ProtocolWidth(Type);
  for (std::size_t Pos = 0; Pos + W <= Buf.size(); Pos += W) {
    const std::uint64_t V = Get(Buf, Pos, W, 0);
    switch (Type) {
      case ptShortInt:
        Out.push_back(Signed<std::int8_t>(V));
        break;
      case ptSmallInt:
        Out.push_back(Signed<std::int16_t>(V));
        break;
      case ptLongInt:
        Out.push_back(Signed<std::int32_t>(V));
        break;
      case ptFloat:
        Out.push_back(PassSpecial(FromSingleBits(static_cast<std::uint32_t>(V))));
        break;
      case ptInt64:
      case ptQWord:
      case ptDouble:
        Out.push_back(PassSpecial(FromDoubleBits(V)));
        break;
      default:  // the unsigned integer types
        Out.push_back(static_cast<double>(V));
        break;
    }
  }
  return Out;
}

}  // namespace

namespace {

struct TLayout {
  std::size_t Width;  // bytes of one tag value
  std::size_t Mask;   // byte-index mask of the swap flags
  std::int64_t C, P;  // bits per tag value and per protocol word
};

TLayout LayoutOf(TTagType Type, bool SwapBytes, bool SwapWords, bool SwapDWords, std::uint8_t C,
                 std::uint8_t P) {
  TLayout L{TagWidth(Type), 0, C == 0 ? 1 : C, P == 0 ? 1 : P};
  if (L.Width >= 2 && SwapBytes) L.Mask |= 1;
  if (L.Width >= 4 && SwapWords) L.Mask |= 2;
  if (L.Width >= 8 && SwapDWords) L.Mask |= 4;
  return L;
}

double ReadTagValue(const TBuffer& Buf, std::size_t Pos, TTagType Type, const TLayout& L) {
  const std::uint64_t V = Get(Buf, Pos, L.Width, L.Mask);
  switch (Type) {
    case pttShortInt:
      return Signed<std::int8_t>(V);
    case pttSmallInt:
      return Signed<std::int16_t>(V);
    case pttLongInt:
      return Signed<std::int32_t>(V);
    case pttFloat:
      return PassSpecial(FromSingleBits(static_cast<std::uint32_t>(V)));
    case pttDouble:
      return PassSpecial(FromDoubleBits(V));
    default:  // pttByte, pttWord, pttDWord
      return static_cast<double>(V);
  }
}

std::uint64_t TagBits(TTagType Type, double Value) {
  if (Type == pttFloat) return SingleBits(Value);
  if (Type == pttDouble) return DoubleBits(Value);
  return IntegerBits(Value);
}

}  // namespace

TArrayOfDouble TPLCTag::DecodeProtocolValues(const TArrayOfDouble& Values, std::uint32_t Offset) {
  if (FTagType == pttDefault || static_cast<int>(FTagType) == static_cast<int>(FProtocolTagType))
    return Values;
  const TLayout L = LayoutOf(FTagType, FSwapBytes, FSwapWords, FSwapDWords, FCurrentWordSize.load(),
                             FProtocolWordSize.load());
  if (L.Width == 0) return {};  // no conversion for this tag type
  const std::size_t N = Values.size();
  TBuffer Buf(FProtocolTagType == ptBit ? N / 8 : N * ProtocolWidth(FProtocolTagType), 0);
  Pack(Buf, FProtocolTagType, Values.data(), N);
  const std::int64_t Skip = ((L.C * Offset) % L.P) / L.C;
  TArrayOfDouble Out;
  for (std::size_t Pos = static_cast<std::size_t>(Skip) * L.Width; Pos + L.Width <= Buf.size();
       Pos += L.Width)
    Out.push_back(ReadTagValue(Buf, Pos, FTagType, L));
  return Out;
}

TArrayOfDouble TPLCTag::EncodeTagValues(const TArrayOfDouble& Values, std::uint32_t Offset) {
  if (FTagType == pttDefault || static_cast<int>(FTagType) == static_cast<int>(FProtocolTagType))
    return Values;
  const TLayout L = LayoutOf(FTagType, FSwapBytes, FSwapWords, FSwapDWords, FCurrentWordSize.load(),
                             FProtocolWordSize.load());
  const tags::TWordSpan Span = tags::WordsOfValues(FCurrentWordSize.load(), FProtocolWordSize.load(), Offset,
                                                   static_cast<std::int64_t>(Values.size()));
  const std::int64_t First = Span.First;
  const std::size_t Words = static_cast<std::size_t>(Span.Count);
  TBuffer Buf(FProtocolTagType == ptBit ? Words / 8 : Words * ProtocolWidth(FProtocolTagType), 0);
  if (FProtocolTagType != ptBit) {
    // Read-modify-write: the parts of the touched words that the new values
    // leave alone keep their last known contents.
    std::vector<double> Stored(Words, 0.0);
    for (std::size_t K = 0; K < Words; ++K) {
      const std::size_t I = static_cast<std::size_t>(First) + K;
      if (I < FRawProtocolValues.size()) Stored[K] = FRawProtocolValues[I];
    }
    Pack(Buf, FProtocolTagType, Stored.data(), Words);
  }
  if (L.Width != 0) {
    const std::int64_t Skip = ((L.C * Offset) % L.P) / L.C;
    std::size_t Pos = static_cast<std::size_t>(Skip) * L.Width;
    for (double V : Values) {
      if (Pos + L.Width > Buf.size()) break;
      Put(Buf, Pos, L.Width, L.Mask, TagBits(FTagType, V));
      Pos += L.Width;
    }
  }
  return Unpack(Buf, FProtocolTagType);
}
